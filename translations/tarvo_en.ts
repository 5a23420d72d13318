<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Tarvo</name>
    <message>
        <source>%1 holds "." or ".."</source>
        <comment>Removal script check</comment>
        <translation>%1 holds "." or ".."</translation>
    </message>
    <message>
        <source>%1 is a symbolic link</source>
        <comment>Removal script check</comment>
        <translation>%1 is a symbolic link</translation>
    </message>
    <message>
        <source>%1 is not a directory</source>
        <comment>Removal script check</comment>
        <translation>%1 is not a directory</translation>
    </message>
    <message>
        <source>%1 is not a regular file</source>
        <comment>Removal script check</comment>
        <translation>%1 is not a regular file</translation>
    </message>
    <message>
        <source>%1 is not an absolute path</source>
        <comment>Removal script check</comment>
        <translation>%1 is not an absolute path</translation>
    </message>
    <message>
        <source>%1 is owned by uid %2</source>
        <comment>Removal script check</comment>
        <translation>%1 is owned by uid %2</translation>
    </message>
    <message>
        <source>%1 is writable by group or others</source>
        <comment>Removal script check</comment>
        <translation>%1 is writable by group or others</translation>
    </message>
    <message>
        <source>%1 names no file</source>
        <comment>Removal script check</comment>
        <translation>%1 names no file</translation>
    </message>
    <message>
        <source>%d nodes</source>
        <comment>Node count</comment>
        <translation>%d nodes</translation>
    </message>
    <message>
        <source>%lld ms</source>
        <comment>Node latency</comment>
        <translation>%lld ms</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>About</source>
        <comment>About</comment>
        <translation>About</translation>
    </message>
    <message>
        <source>Account expired. Please renew.</source>
        <comment>Account expired</comment>
        <translation>Account expired. Please renew.</translation>
    </message>
    <message>
        <source>App Log Detail</source>
        <comment>Single app log sheet title</comment>
        <translation>App Log Detail</translation>
    </message>
    <message>
        <source>App Logs</source>
        <comment>App logs sheet title</comment>
        <translation>App Logs</translation>
    </message>
    <message>
        <source>App Logs</source>
        <comment>App logs sidebar title</comment>
        <translation>App Logs</translation>
    </message>
    <message>
        <source>App is quitting; disconnecting…</source>
        <comment>Quit disconnect log</comment>
        <translation>App is quitting; disconnecting…</translation>
    </message>
    <message>
        <source>Apps</source>
        <comment>Settings apps section</comment>
        <translation>Apps</translation>
    </message>
    <message>
        <source>At signup, match profile fields to your exit region; avoid mainland-style phone numbers or home cities. Then warm up for several days with normal use before heavy activity; avoid mass follows, invites, or identical posts right after signup.</source>
        <translation>At signup, match profile fields to your exit region; avoid mainland-style phone numbers or home cities. Then warm up for several days with normal use before heavy activity; avoid mass follows, invites, or identical posts right after signup.</translation>
    </message>
    <message>
        <source>Beware of scams: WhatsApp / “support” never asks for your 6-digit code. Do not tap unknown links, make transfers, or install “verification” apps from strangers.</source>
        <translation>Beware of scams: WhatsApp / “support” never asks for your 6-digit code. Do not tap unknown links, make transfers, or install “verification” apps from strangers.</translation>
    </message>
    <message>
        <source>Beware of scams: do not send login codes, seed phrases, or click “airdrop / giveaway” links from strangers.</source>
        <translation>Beware of scams: do not send login codes, seed phrases, or click “airdrop / giveaway” links from strangers.</translation>
    </message>
    <message>
        <source>Camera access is required to scan QR codes.</source>
        <comment>Camera permission prompt</comment>
        <translation>Camera access is required to scan QR codes.</translation>
    </message>
    <message>
        <source>Camera access is required to scan QR codes. Enable it in System Settings → Privacy &amp; Security → Camera.</source>
        <comment>Camera permission denied with Settings guidance</comment>
        <translation>Camera access is required to scan QR codes. Allow it in GNOME Settings → Privacy → Camera, or add your user to the "video" group.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>Cancel</comment>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Cannot run %1: %2</source>
        <comment>Removal elevator missing</comment>
        <translation>Cannot run %1: %2</translation>
    </message>
    <message>
        <source>Cannot verify this app’s location permission. If access is on, deny it in System Settings → Privacy &amp; Security → Location Services (do not enable location just to pass this check); exit IP still depends on Tarvo.</source>
        <translation>Cannot verify this app’s location permission. If access is on, deny it in GNOME Settings → Privacy → Location Services (do not enable location just to pass this check); exit IP still depends on Tarvo.</translation>
    </message>
    <message>
        <source>Check</source>
        <comment>App check</comment>
        <translation>Check</translation>
    </message>
    <message>
        <source>Clipboard content is not a valid subscription URL.</source>
        <comment>Unsupported clipboard</comment>
        <translation>Clipboard content is not a valid subscription URL.</translation>
    </message>
    <message>
        <source>Close</source>
        <comment>Close sheet button</comment>
        <translation>Close</translation>
    </message>
    <message>
        <source>Configuration change failed; reverted to previous settings.</source>
        <comment>Hot reload rolled back</comment>
        <translation>Configuration change failed; reverted to previous settings.</translation>
    </message>
    <message>
        <source>Connect</source>
        <comment>Connect button connect</comment>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Connect failed</source>
        <comment>Daemon refused start</comment>
        <translation>Connect failed</translation>
    </message>
    <message>
        <source>Connect failed: %@</source>
        <comment>Connect failed log</comment>
        <translation>Connect failed: %@</translation>
    </message>
    <message>
        <source>Connect first to test latency.</source>
        <comment>Latency requires active connection</comment>
        <translation>Connect first to test latency.</translation>
    </message>
    <message>
        <source>Connect timed out. Stopping proxy session…</source>
        <comment>Connect watchdog timeout app log</comment>
        <translation>Connect timed out. Stopping proxy session…</translation>
    </message>
    <message>
        <source>Connected</source>
        <comment>Connect button connected status</comment>
        <translation>Connected</translation>
    </message>
    <message>
        <source>Connected</source>
        <comment>Session display connected</comment>
        <translation>Connected</translation>
    </message>
    <message>
        <source>Connected to %@.</source>
        <comment>Connect success app log</comment>
        <translation>Connected to %@.</translation>
    </message>
    <message>
        <source>Connected-node availability check failed.</source>
        <comment>Post-connect availability check failure</comment>
        <translation>Connected-node availability check failed.</translation>
    </message>
    <message>
        <source>Connected-node availability: %dms.</source>
        <comment>Post-connect availability check result</comment>
        <translation>Connected-node availability: %dms.</translation>
    </message>
    <message>
        <source>Connecting</source>
        <comment>Session display connecting</comment>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>Connecting to %@…</source>
        <comment>Connect start app log</comment>
        <translation>Connecting to %@…</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <comment>Connect button connecting</comment>
        <translation>Connecting...</translation>
    </message>
    <message>
        <source>Connection Failed</source>
        <comment>Session display failed</comment>
        <translation>Connection Failed</translation>
    </message>
    <message>
        <source>Connection timed out. Please try again.</source>
        <comment>Connect watchdog alert</comment>
        <translation>Connection timed out. Please try again.</translation>
    </message>
    <message>
        <source>Copy</source>
        <comment>Copy one log button</comment>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Copy All</source>
        <comment>Copy all app logs</comment>
        <translation>Copy All</translation>
    </message>
    <message>
        <source>Core Version</source>
        <translation>Core Version</translation>
    </message>
    <message>
        <source>Core active node is %@ (synced from selector).</source>
        <comment>Core node sync log</comment>
        <translation>Core active node is %@ (synced from selector).</translation>
    </message>
    <message>
        <source>Core active node is %@, UI selected %@.</source>
        <comment>Core node mismatch log</comment>
        <translation>Core active node is %@, UI selected %@.</translation>
    </message>
    <message>
        <source>Core active node is %@, keeping UI selection %@.</source>
        <comment>Core node mismatch after explicit connect/reload</comment>
        <translation>Core active node is %@, keeping UI selection %@.</translation>
    </message>
    <message>
        <source>Could not confirm SIM operator. If you use a mainland SIM, consider removing it when using TikTok.</source>
        <translation>Could not confirm SIM operator. If you use a mainland SIM, consider removing it when using TikTok.</translation>
    </message>
    <message>
        <source>Could not find a QR code in that image.</source>
        <comment>QR image decode miss</comment>
        <translation>Could not find a QR code in that image.</translation>
    </message>
    <message>
        <source>Could not open the camera: %@</source>
        <comment>Camera input open failure</comment>
        <translation>Could not open the camera: %@</translation>
    </message>
    <message>
        <source>Could not read that image.</source>
        <comment>QR image load failure</comment>
        <translation>Could not read that image.</translation>
    </message>
    <message>
        <source>Could not remove the network service: %@</source>
        <comment>Uninstall failure alert</comment>
        <translation>Could not remove the network service: %@</translation>
    </message>
    <message>
        <source>Could not restore the connection automatically. Tap Connect to try again.</source>
        <comment>Wake recovery failed banner</comment>
        <translation>Could not restore the connection automatically. Click Connect to try again.</translation>
    </message>
    <message>
        <source>Could not save app data on this Mac.

Free iCloud or disk space if storage is full, fully quit Tarvo (⌘Q), then import or refresh again before connecting.</source>
        <comment>Snapshot persist failed</comment>
        <translation>Could not save app data on this computer.

Free disk space if storage is full, fully quit Tarvo (Ctrl+Q), then import or refresh again before connecting.</translation>
    </message>
    <message>
        <source>Could not start the camera for QR scanning.</source>
        <comment>Camera session input add failure</comment>
        <translation>Could not start the camera for QR scanning.</translation>
    </message>
    <message>
        <source>Critical issues found. Fix the failed items first.</source>
        <translation>Critical issues found. Fix the failed items first.</translation>
    </message>
    <message>
        <source>Device mismatch. Reset the account and subscribe again.</source>
        <comment>Device mismatch</comment>
        <translation>Device mismatch. Reset the account and subscribe again.</translation>
    </message>
    <message>
        <source>Disconnect cleanup: %@</source>
        <comment>Disconnect cleanup log</comment>
        <translation>Disconnect cleanup: %@</translation>
    </message>
    <message>
        <source>Disconnected.</source>
        <comment>Disconnect success app log</comment>
        <translation>Disconnected.</translation>
    </message>
    <message>
        <source>Disconnecting</source>
        <comment>Session display disconnecting</comment>
        <translation>Disconnecting</translation>
    </message>
    <message>
        <source>Disconnecting current session before import.</source>
        <comment>Disconnect before import log</comment>
        <translation>Disconnecting current session before import.</translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <comment>Connect button disconnecting</comment>
        <translation>Disconnecting...</translation>
    </message>
    <message>
        <source>Disconnecting…</source>
        <comment>Disconnect start app log</comment>
        <translation>Disconnecting…</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Done</source>
        <comment>Done</comment>
        <translation>Done</translation>
    </message>
    <message>
        <source>Drag a QR code into this area, or</source>
        <comment>QR placeholder prefix before camera action</comment>
        <translation>Drag a QR code into this area, or</translation>
    </message>
    <message>
        <source>Expires: %@</source>
        <comment>Account expire date</comment>
        <translation>Expires: %@</translation>
    </message>
    <message>
        <source>Expires: —</source>
        <comment>Account expire unknown</comment>
        <translation>Expires: —</translation>
    </message>
    <message>
        <source>Fail</source>
        <translation>Fail</translation>
    </message>
    <message>
        <source>Failed to fetch subscription. Please try again later.</source>
        <comment>Network failure</comment>
        <translation>Failed to fetch subscription. Please try again later.</translation>
    </message>
    <message>
        <source>For TikTok, remove a mainland China SIM (MCC 460) if possible; it may limit or block the account.</source>
        <translation>For TikTok, remove a mainland China SIM (MCC 460) if possible; it may limit or block the account.</translation>
    </message>
    <message>
        <source>For new accounts, browse feeds for the first days; avoid mass friend requests, posting, joining groups, or changing passwords repeatedly.</source>
        <translation>For new accounts, browse feeds for the first days; avoid mass friend requests, posting, joining groups, or changing passwords repeatedly.</translation>
    </message>
    <message>
        <source>Global</source>
        <comment>Global proxy mode</comment>
        <translation>Global</translation>
    </message>
    <message>
        <source>Group</source>
        <comment>Group node badge</comment>
        <translation>Group</translation>
    </message>
    <message>
        <source>If additional compliance documents are required, contact the developer.</source>
        <translation>If additional compliance documents are required, contact the developer.</translation>
    </message>
    <message>
        <source>If subscription import times out, try switching Wi‑Fi or cellular (5G).</source>
        <comment>Empty import network hint</comment>
        <translation>If subscription import times out, try switching Wi‑Fi or cellular (5G).</translation>
    </message>
    <message>
        <source>If the app lets you pick region or language, match your exit region; avoid mainland China.</source>
        <translation>If the app lets you pick region or language, match your exit region; avoid mainland China.</translation>
    </message>
    <message>
        <source>If you browse the web, disable WebRTC in the browser (or use a WebRTC leak-protection setting/extension). Otherwise the browser may expose your real IP even while Tarvo is connected.</source>
        <comment>Settings WebRTC browser tip</comment>
        <translation>If you browse the web, disable WebRTC in the browser (or use a WebRTC leak-protection setting/extension). Otherwise the browser may expose your real IP even while Tarvo is connected.</translation>
    </message>
    <message>
        <source>Import Subscription</source>
        <comment>Import sheet title</comment>
        <translation>Import Subscription</translation>
    </message>
    <message>
        <source>Import URL</source>
        <comment>Import URL button</comment>
        <translation>Import URL</translation>
    </message>
    <message>
        <source>Import subscription</source>
        <comment>Import subscription button help</comment>
        <translation>Import subscription</translation>
    </message>
    <message>
        <source>Import subscription from the plus button at the top-right.</source>
        <comment>Empty import hint</comment>
        <translation>Import subscription from the plus button at the top-right.</translation>
    </message>
    <message>
        <source>Importing subscription...</source>
        <comment>Importing progress</comment>
        <translation>Importing subscription...</translation>
    </message>
    <message>
        <source>In Facebook / Instagram settings, enable two-factor authentication; prefer an authenticator app over SMS.</source>
        <translation>In Facebook / Instagram settings, enable two-factor authentication; prefer an authenticator app over SMS.</translation>
    </message>
    <message>
        <source>In TikTok: set app language and content preference away from mainland China when possible.</source>
        <translation>In TikTok: set app language and content preference away from mainland China when possible.</translation>
    </message>
    <message>
        <source>In TikTok: turn off personalized ads / ad personalization if available.</source>
        <translation>In TikTok: turn off personalized ads / ad personalization if available.</translation>
    </message>
    <message>
        <source>In the app, set region/language to match your node region; avoid mainland China.</source>
        <translation>In the app, set region/language to match your node region; avoid mainland China.</translation>
    </message>
    <message>
        <source>Independence</source>
        <translation>Independence</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Installed apps are listed first. Tap Check to review settings that affect use from mainland China.</source>
        <comment>Settings apps hint</comment>
        <translation>Installed apps are listed first. Click Check to review settings that affect use from mainland China.</translation>
    </message>
    <message>
        <source>Latency Test</source>
        <comment>Latency test button</comment>
        <translation>Latency Test</translation>
    </message>
    <message>
        <source>Latency test completed.</source>
        <comment>Latency test completion log</comment>
        <translation>Latency test completed.</translation>
    </message>
    <message>
        <source>Location permission</source>
        <translation>Location permission</translation>
    </message>
    <message>
        <source>Mode switched to %@.</source>
        <comment>Mode switched log</comment>
        <translation>Mode switched to %@.</translation>
    </message>
    <message>
        <source>Mode updated. Applying…</source>
        <comment>Mode change hot reload</comment>
        <translation>Mode updated. Applying…</translation>
    </message>
    <message>
        <source>Network is unavailable. Please check your system connection.</source>
        <comment>No internet</comment>
        <translation>Network is unavailable. Please check your system connection.</translation>
    </message>
    <message>
        <source>Network resources were exhausted. Tarvo is reopening to recover.</source>
        <comment>EMFILE automatic relaunch</comment>
        <translation>Network resources were exhausted. Tarvo is reopening to recover.</translation>
    </message>
    <message>
        <source>Network resources were released. Connecting again…</source>
        <comment>Reconnect after EMFILE relaunch</comment>
        <translation>Network resources were released. Connecting again…</translation>
    </message>
    <message>
        <source>Network service removal cancelled.</source>
        <comment>Uninstall cancelled log</comment>
        <translation>Network service removal cancelled.</translation>
    </message>
    <message>
        <source>Network service removed. Reinstall Tarvo TUN before connecting again.</source>
        <comment>Uninstall success log</comment>
        <translation>Network service removed. Reinstall Tarvo TUN before connecting again.</translation>
    </message>
    <message>
        <source>Never share one-time codes or passwords. Ignore strangers who ask you to verify, pay, or install something to “unlock” the account.</source>
        <translation>Never share one-time codes or passwords. Ignore strangers who ask you to verify, pay, or install something to “unlock” the account.</translation>
    </message>
    <message>
        <source>New WhatsApp accounts need warming up: for the first days, chat mainly with known contacts; avoid mass adding, group blasts, or frequent number changes, or the account may be banned.</source>
        <translation>New WhatsApp accounts need warming up: for the first days, chat mainly with known contacts; avoid mass adding, group blasts, or frequent number changes, or the account may be banned.</translation>
    </message>
    <message>
        <source>No Node Selected</source>
        <comment>Status card without a node</comment>
        <translation>No Node Selected</translation>
    </message>
    <message>
        <source>No app logs yet</source>
        <comment>Empty app logs</comment>
        <translation>No app logs yet</translation>
    </message>
    <message>
        <source>No available nodes in the subscription.</source>
        <comment>Empty subscription result</comment>
        <translation>No available nodes in the subscription.</translation>
    </message>
    <message>
        <source>No camera is available on this Mac.</source>
        <comment>No camera available alert</comment>
        <translation>No camera is available on this computer.</translation>
    </message>
    <message>
        <source>No image in the clipboard. Copy a QR image from WeChat first.</source>
        <comment>Paste QR button empty clipboard</comment>
        <translation>No image in the clipboard. Copy a QR image from WeChat first.</translation>
    </message>
    <message>
        <source>No mainland China SIM detected.</source>
        <translation>No mainland China SIM detected.</translation>
    </message>
    <message>
        <source>No major issues detected. Still review the in-app tips below.</source>
        <translation>No major issues detected. Still review the in-app tips below.</translation>
    </message>
    <message>
        <source>No ready SIM detected.</source>
        <translation>No ready SIM detected.</translation>
    </message>
    <message>
        <source>No subscription URL found in the clipboard.</source>
        <comment>Empty clipboard</comment>
        <translation>No subscription URL found in the clipboard.</translation>
    </message>
    <message>
        <source>No subscription imported yet</source>
        <comment>Empty import status</comment>
        <translation>No subscription imported yet</translation>
    </message>
    <message>
        <source>Node updated. Applying…</source>
        <comment>Node change hot reload</comment>
        <translation>Node updated. Applying…</translation>
    </message>
    <message>
        <source>Not Connected</source>
        <comment>Session display idle</comment>
        <translation>Not Connected</translation>
    </message>
    <message>
        <source>Not Imported</source>
        <comment>Subscription shortcut when none imported</comment>
        <translation>Not Imported</translation>
    </message>
    <message>
        <source>Not installed</source>
        <comment>App not installed</comment>
        <translation>Not installed</translation>
    </message>
    <message>
        <source>Not using Simplified Chinese (English, Traditional Chinese, etc. are fine).</source>
        <translation>Not using Simplified Chinese (English, Traditional Chinese, etc. are fine).</translation>
    </message>
    <message>
        <source>Not using a mainland China time zone.</source>
        <translation>Not using a mainland China time zone.</translation>
    </message>
    <message>
        <source>Notice</source>
        <comment>Notice alert title</comment>
        <translation>Notice</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>OK</source>
        <comment>Notice alert button</comment>
        <translation>OK</translation>
    </message>
    <message>
        <source>Open Source Components</source>
        <translation>Open Source Components</translation>
    </message>
    <message>
        <source>Open settings</source>
        <comment>Open settings</comment>
        <translation>Open settings</translation>
    </message>
    <message>
        <source>Paste QR Image</source>
        <comment>Paste QR image from clipboard button</comment>
        <translation>Paste QR Image</translation>
    </message>
    <message>
        <source>Please confirm in the app</source>
        <comment>Manual tips</comment>
        <translation>Please confirm in the app</translation>
    </message>
    <message>
        <source>Please enter a valid HTTP or HTTPS subscription URL.</source>
        <comment>Invalid URL</comment>
        <translation>Please enter a valid HTTP or HTTPS subscription URL.</translation>
    </message>
    <message>
        <source>Please select a node first.</source>
        <comment>Missing node error</comment>
        <translation>Please select a node first.</translation>
    </message>
    <message>
        <source>Privacy &amp; Support</source>
        <translation>Privacy &amp; Support</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <comment>About link title</comment>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>Recovered from an interrupted connection state after relaunch.</source>
        <comment>Stale busy phase recovered on launch</comment>
        <translation>Recovered from an interrupted connection state after relaunch.</translation>
    </message>
    <message>
        <source>Refresh subscription</source>
        <comment>Refresh subscription help</comment>
        <translation>Refresh subscription</translation>
    </message>
    <message>
        <source>Refreshing subscription.</source>
        <comment>Refresh start log</comment>
        <translation>Refreshing subscription.</translation>
    </message>
    <message>
        <source>Refreshing too frequently. Please try again later.</source>
        <comment>Rate limited</comment>
        <translation>Refreshing too frequently. Please try again later.</translation>
    </message>
    <message>
        <source>Remove</source>
        <comment>Uninstall confirm action</comment>
        <translation>Remove</translation>
    </message>
    <message>
        <source>Remove Network Service</source>
        <comment>Uninstall helper title</comment>
        <translation>Remove Network Service</translation>
    </message>
    <message>
        <source>Remove Network Service?</source>
        <comment>Uninstall confirm title</comment>
        <translation>Remove Network Service?</translation>
    </message>
    <message>
        <source>Removes the root helper that creates the TUN interface and manages DNS/IPv6. Tarvo TUN cannot connect until you reinstall it. Disconnect first if connected.</source>
        <comment>Uninstall helper hint</comment>
        <translation>Removes the root helper that creates the TUN interface and manages DNS/IPv6. Tarvo TUN cannot connect until you reinstall it. Disconnect first if connected.</translation>
    </message>
    <message>
        <source>Removing the network service failed: %@</source>
        <comment>Uninstall failure log</comment>
        <translation>Removing the network service failed: %@</translation>
    </message>
    <message>
        <source>Removing the network service…</source>
        <comment>Uninstall start log</comment>
        <translation>Removing the network service…</translation>
    </message>
    <message>
        <source>Restoring connection after wake…</source>
        <comment>Wake recovery connect log</comment>
        <translation>Restoring connection after wake…</translation>
    </message>
    <message>
        <source>Rule</source>
        <comment>Rule proxy mode</comment>
        <translation>Rule</translation>
    </message>
    <message>
        <source>SIM card</source>
        <translation>SIM card</translation>
    </message>
    <message>
        <source>Secure connection to the subscription server failed. Check HTTPS settings.</source>
        <comment>TLS error</comment>
        <translation>Secure connection to the subscription server failed. Check HTTPS settings.</translation>
    </message>
    <message>
        <source>Set the system language to match your node region. English or Traditional Chinese is fine; Simplified Chinese can make some apps assume you are in mainland China. Change it in System Settings → General → Language &amp; Region.</source>
        <translation>Set the system language to match your node region. English or Traditional Chinese is fine; Simplified Chinese can make some apps assume you are in mainland China. Change it in GNOME Settings → Region &amp; Language, or KDE System Settings → Region &amp; Language.</translation>
    </message>
    <message>
        <source>Set the system time zone to match your node region (e.g. America/Los_Angeles for US nodes). A mainland China time zone can make apps such as Facebook think your environment does not match your IP. Change it in System Settings → General → Date &amp; Time.</source>
        <translation>Set the system time zone to match your node region (e.g. America/Los_Angeles for US nodes). A mainland China time zone can make apps such as Facebook think your environment does not match your IP. Change it in GNOME Settings → Date &amp; Time, or KDE System Settings → Date &amp; Time.</translation>
    </message>
    <message>
        <source>Settings</source>
        <comment>Settings button</comment>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Settings</source>
        <comment>Settings title</comment>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Show all app logs</source>
        <comment>Expand app logs sheet help</comment>
        <translation>Show all app logs</translation>
    </message>
    <message>
        <source>Some settings may reduce reliability. Fix the warnings when possible.</source>
        <translation>Some settings may reduce reliability. Fix the warnings when possible.</translation>
    </message>
    <message>
        <source>Source Code</source>
        <translation>Source Code</translation>
    </message>
    <message>
        <source>Starting latency test for all nodes.</source>
        <comment>Latency test start log</comment>
        <translation>Starting latency test for all nodes.</translation>
    </message>
    <message>
        <source>Starting subscription import.</source>
        <comment>Import start log</comment>
        <translation>Starting subscription import.</translation>
    </message>
    <message>
        <source>Subscription imported successfully, %d nodes.</source>
        <comment>Import success log</comment>
        <translation>Subscription imported successfully, %d nodes.</translation>
    </message>
    <message>
        <source>Subscription imported successfully, %d nodes.</source>
        <comment>Import success notice</comment>
        <translation>Subscription imported successfully, %d nodes.</translation>
    </message>
    <message>
        <source>Subscription link is invalid. Please get a new one.</source>
        <comment>Token invalid</comment>
        <translation>Subscription link is invalid. Please get a new one.</translation>
    </message>
    <message>
        <source>Subscription must be sing-box JSON (optionally Base64-encoded).</source>
        <comment>Unsupported subscription format</comment>
        <translation>Subscription must be sing-box JSON (optionally Base64-encoded).</translation>
    </message>
    <message>
        <source>Subscription refreshed, %d nodes.</source>
        <comment>Refresh success notice</comment>
        <translation>Subscription refreshed, %d nodes.</translation>
    </message>
    <message>
        <source>Subscription request timed out. Please try again later.</source>
        <comment>Timeout</comment>
        <translation>Subscription request timed out. Please try again later.</translation>
    </message>
    <message>
        <source>Subscription server not found. Check the domain or IP in the URL.</source>
        <comment>Server not found</comment>
        <translation>Subscription server not found. Check the domain or IP in the URL.</translation>
    </message>
    <message>
        <source>Subscription server returned invalid content.</source>
        <comment>Invalid response</comment>
        <translation>Subscription server returned invalid content.</translation>
    </message>
    <message>
        <source>Subscription server returned status code: %d.</source>
        <comment>HTTP status error</comment>
        <translation>Subscription server returned status code: %d.</translation>
    </message>
    <message>
        <source>Subscription source verification missing</source>
        <comment>Verify missing</comment>
        <translation>Subscription source verification missing</translation>
    </message>
    <message>
        <source>Support</source>
        <comment>About link title</comment>
        <translation>Support</translation>
    </message>
    <message>
        <source>Switched node to %@.</source>
        <comment>Node switched log</comment>
        <translation>Switched node to %@.</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>System language</translation>
    </message>
    <message>
        <source>System time zone</source>
        <translation>System time zone</translation>
    </message>
    <message>
        <source>TLS certificate time validation failed. Check that the system date and time are correct.</source>
        <comment>Certificate time error</comment>
        <translation>TLS certificate time validation failed. Check that the system date and time are correct.</translation>
    </message>
    <message>
        <source>Tap for full text</source>
        <comment>App log row hint</comment>
        <translation>Click for full text</translation>
    </message>
    <message>
        <source>Tarvo TUN helper is not installed. Reinstall Tarvo TUN.</source>
        <comment>TUN helper missing error</comment>
        <translation>Tarvo TUN helper is not installed. Reinstall Tarvo TUN.</translation>
    </message>
    <message>
        <source>Tarvo is an independent client application. It is not affiliated with, sponsored by, or endorsed by the Xray or XTLS projects or their operators.</source>
        <translation>Tarvo is an independent client application. It is not affiliated with, sponsored by, or endorsed by the Xray or XTLS projects or their operators.</translation>
    </message>
    <message>
        <source>Tarvo on GitHub</source>
        <comment>About link title</comment>
        <translation>Tarvo on GitHub</translation>
    </message>
    <message>
        <source>Tarvo runs Xray-core through libXray inside a privileged TUN daemon (no system proxy). Xray-core is licensed under the Mozilla Public License 2.0; libXray is licensed under MIT.</source>
        <translation>Tarvo runs Xray-core through libXray inside a privileged TUN daemon (no system proxy). Xray-core is licensed under the Mozilla Public License 2.0; libXray is licensed under MIT.</translation>
    </message>
    <message>
        <source>Tarvo source code is hosted on GitHub. Redistribution is subject to this app's license and upstream Xray licensing terms.</source>
        <translation>Tarvo source code is hosted on GitHub. Redistribution is subject to this app's license and upstream Xray licensing terms.</translation>
    </message>
    <message>
        <source>Testing...</source>
        <comment>Latency test running</comment>
        <translation>Testing...</translation>
    </message>
    <message>
        <source>The TUN helper returned an invalid response.</source>
        <comment>TUN helper invalid response error</comment>
        <translation>The TUN helper returned an invalid response.</translation>
    </message>
    <message>
        <source>The network service installer payload is missing. Reinstall Tarvo TUN.</source>
        <comment>Uninstall payload missing</comment>
        <translation>The network service installer payload is missing. Reinstall Tarvo TUN.</translation>
    </message>
    <message>
        <source>The network service was removed. Tarvo TUN cannot connect until you reinstall it.</source>
        <comment>Uninstall success alert</comment>
        <translation>The network service was removed. Tarvo TUN cannot connect until you reinstall it.</translation>
    </message>
    <message>
        <source>The removal script cannot be trusted: %1</source>
        <comment>Removal script check</comment>
        <translation>The removal script cannot be trusted: %1</translation>
    </message>
    <message>
        <source>The subscription could not be read. Refresh or import it again.</source>
        <comment>Subscription text could not be inflated</comment>
        <translation>The subscription could not be read. Refresh or import it again.</translation>
    </message>
    <message>
        <source>The system ran out of network resources.

Quit Tarvo completely (⌘Q), wait a few seconds, then open it again. If it still fails, restart your Mac, then connect once without switching nodes repeatedly.</source>
        <comment>EMFILE / too many open files</comment>
        <translation>The system ran out of network resources.

Quit Tarvo completely (Ctrl+Q), wait a few seconds, then open it again. If it still fails, restart your computer, then connect once without switching nodes repeatedly.</translation>
    </message>
    <message>
        <source>The tunnel is not running.</source>
        <comment>Tunnel not running error</comment>
        <translation>The tunnel is not running.</translation>
    </message>
    <message>
        <source>This removes the root helper, its launchd job and logs. DNS and IPv6 settings are restored first. You need to reinstall Tarvo TUN to connect again.</source>
        <comment>Uninstall confirm message</comment>
        <translation>This removes the root helper, its systemd service and logs. DNS and IPv6 settings are restored first. You need to reinstall Tarvo TUN to connect again.</translation>
    </message>
    <message>
        <source>Timeout</source>
        <comment>Node latency timeout</comment>
        <translation>Timeout</translation>
    </message>
    <message>
        <source>Tip: Clicking + at the top-right tries clipboard import first. Only one subscription is kept; importing a new one fully replaces the previous subscription and nodes.</source>
        <comment>Import tip</comment>
        <translation>Tip: Clicking + at the top-right tries clipboard import first. Only one subscription is kept; importing a new one fully replaces the previous subscription and nodes.</translation>
    </message>
    <message>
        <source>Turn off location permission for this app. Keep Tarvo connected for exit IP.</source>
        <translation>Turn off location permission for this app. Keep Tarvo connected for exit IP.</translation>
    </message>
    <message>
        <source>Unknown Node</source>
        <comment>Unknown node fallback</comment>
        <translation>Unknown Node</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <comment>Error without a description</comment>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>Version %@</source>
        <translation>Version %@</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>When signing up, avoid mainland-style profile info (e.g. +86 numbers, cities in China). Use your name in English or pinyin as you normally write it, a real profile photo, and a truthful adult birth date; avoid wholesale/factory-style marketing words in your bio.</source>
        <translation>When signing up, avoid mainland-style profile info (e.g. +86 numbers, cities in China). Use your name in English or pinyin as you normally write it, a real profile photo, and a truthful adult birth date; avoid wholesale/factory-style marketing words in your bio.</translation>
    </message>
    <message>
        <source>While signing up or logging in, keep Tarvo connected and stay on the same country/region node; avoid switching regions often. Profile fields should match your exit region—avoid mainland-style phone numbers or cities.</source>
        <translation>While signing up or logging in, keep Tarvo connected and stay on the same country/region node; avoid switching regions often. Profile fields should match your exit region—avoid mainland-style phone numbers or cities.</translation>
    </message>
    <message>
        <source>Xray-core License (MPL-2.0)</source>
        <comment>About link title</comment>
        <translation>Xray-core License (MPL-2.0)</translation>
    </message>
    <message>
        <source>Xray-core Repository</source>
        <comment>About link title</comment>
        <translation>Xray-core Repository</translation>
    </message>
    <message>
        <source>enable the camera</source>
        <comment>QR placeholder camera action</comment>
        <translation>enable the camera</translation>
    </message>
    <message>
        <source>libXray License (MIT)</source>
        <comment>About link title</comment>
        <translation>libXray License (MIT)</translation>
    </message>
    <message>
        <source>pkexec exit %1</source>
        <comment>Removal elevator exit status</comment>
        <translation>pkexec exit %1</translation>
    </message>
    <message>
        <source>the path holds a NUL byte</source>
        <comment>Removal script check</comment>
        <translation>the path holds a NUL byte</translation>
    </message>
    <message>
        <source>·</source>
        <translation>·</translation>
    </message>
    <message>
        <source>此订阅与当前应用不匹配</source>
        <comment>Subscription verify mismatch</comment>
        <translation>此订阅与当前应用不匹配</translation>
    </message>
</context>
</TS>
