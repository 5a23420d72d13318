<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Tarvo</name>
    <message>
        <source>%1 holds "." or ".."</source>
        <comment>Removal script check</comment>
        <translation>%1 含有“.”或“..”</translation>
    </message>
    <message>
        <source>%1 is a symbolic link</source>
        <comment>Removal script check</comment>
        <translation>%1 是符号链接</translation>
    </message>
    <message>
        <source>%1 is not a directory</source>
        <comment>Removal script check</comment>
        <translation>%1 不是目录</translation>
    </message>
    <message>
        <source>%1 is not a regular file</source>
        <comment>Removal script check</comment>
        <translation>%1 不是普通文件</translation>
    </message>
    <message>
        <source>%1 is not an absolute path</source>
        <comment>Removal script check</comment>
        <translation>%1 不是绝对路径</translation>
    </message>
    <message>
        <source>%1 is owned by uid %2</source>
        <comment>Removal script check</comment>
        <translation>%1 的所有者是 uid %2</translation>
    </message>
    <message>
        <source>%1 is writable by group or others</source>
        <comment>Removal script check</comment>
        <translation>%1 可被用户组或其他用户写入</translation>
    </message>
    <message>
        <source>%1 names no file</source>
        <comment>Removal script check</comment>
        <translation>%1 未指向任何文件</translation>
    </message>
    <message>
        <source>%d nodes</source>
        <comment>Node count</comment>
        <translation>%d 个节点</translation>
    </message>
    <message>
        <source>%lld ms</source>
        <comment>Node latency</comment>
        <translation>%lld ms</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>About</source>
        <comment>About</comment>
        <translation>关于</translation>
    </message>
    <message>
        <source>Account expired. Please renew.</source>
        <comment>Account expired</comment>
        <translation>账户已过期，请续费。</translation>
    </message>
    <message>
        <source>App Log Detail</source>
        <comment>Single app log sheet title</comment>
        <translation>日志详情</translation>
    </message>
    <message>
        <source>App Logs</source>
        <comment>App logs sheet title</comment>
        <translation>应用日志</translation>
    </message>
    <message>
        <source>App Logs</source>
        <comment>App logs sidebar title</comment>
        <translation>应用日志</translation>
    </message>
    <message>
        <source>App is quitting; disconnecting…</source>
        <comment>Quit disconnect log</comment>
        <translation>应用正在退出，正在断开连接…</translation>
    </message>
    <message>
        <source>Apps</source>
        <comment>Settings apps section</comment>
        <translation>应用</translation>
    </message>
    <message>
        <source>At signup, match profile fields to your exit region; avoid mainland-style phone numbers or home cities. Then warm up for several days with normal use before heavy activity; avoid mass follows, invites, or identical posts right after signup.</source>
        <translation>注册时，个人资料应与出口地区一致，避免使用中国大陆样式的手机号或家乡城市。之后先正常使用几天养号，再进行频繁操作；注册后不要立即大量关注、邀请或发布相同内容。</translation>
    </message>
    <message>
        <source>Beware of scams: WhatsApp / “support” never asks for your 6-digit code. Do not tap unknown links, make transfers, or install “verification” apps from strangers.</source>
        <translation>谨防诈骗：WhatsApp 或“客服”绝不会索要你的 6 位验证码。不要点击陌生链接，不要向陌生人转账，也不要安装陌生人推荐的“验证”应用。</translation>
    </message>
    <message>
        <source>Beware of scams: do not send login codes, seed phrases, or click “airdrop / giveaway” links from strangers.</source>
        <translation>谨防诈骗：不要向陌生人发送登录验证码或助记词，也不要点击陌生人发来的“空投 / 赠送”链接。</translation>
    </message>
    <message>
        <source>Camera access is required to scan QR codes.</source>
        <comment>Camera permission prompt</comment>
        <translation>扫描二维码需要摄像头权限。</translation>
    </message>
    <message>
        <source>Camera access is required to scan QR codes. Enable it in System Settings → Privacy &amp; Security → Camera.</source>
        <comment>Camera permission denied with Settings guidance</comment>
        <translation>扫描二维码需要摄像头权限。请在 GNOME 设置 → 隐私 → 摄像头中允许访问，或将当前用户加入 “video” 用户组。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>Cancel</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Cannot run %1: %2</source>
        <comment>Removal elevator missing</comment>
        <translation>无法运行 %1：%2</translation>
    </message>
    <message>
        <source>Cannot verify this app’s location permission. If access is on, deny it in System Settings → Privacy &amp; Security → Location Services (do not enable location just to pass this check); exit IP still depends on Tarvo.</source>
        <translation>无法确认此应用的定位权限。如已开启，请在 GNOME 设置 → 隐私 → 位置服务中关闭（不要为了通过检查而开启定位）；出口 IP 仍取决于 Tarvo。</translation>
    </message>
    <message>
        <source>Check</source>
        <comment>App check</comment>
        <translation>检查</translation>
    </message>
    <message>
        <source>Clipboard content is not a valid subscription URL.</source>
        <comment>Unsupported clipboard</comment>
        <translation>剪贴板内容不是有效的订阅链接。</translation>
    </message>
    <message>
        <source>Close</source>
        <comment>Close sheet button</comment>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Configuration change failed; reverted to previous settings.</source>
        <comment>Hot reload rolled back</comment>
        <translation>配置更改失败，已恢复为之前的设置。</translation>
    </message>
    <message>
        <source>Connect</source>
        <comment>Connect button connect</comment>
        <translation>连接</translation>
    </message>
    <message>
        <source>Connect failed</source>
        <comment>Daemon refused start</comment>
        <translation>连接失败</translation>
    </message>
    <message>
        <source>Connect failed: %@</source>
        <comment>Connect failed log</comment>
        <translation>连接失败：%@</translation>
    </message>
    <message>
        <source>Connect first to test latency.</source>
        <comment>Latency requires active connection</comment>
        <translation>请先连接再测试延迟。</translation>
    </message>
    <message>
        <source>Connect timed out. Stopping proxy session…</source>
        <comment>Connect watchdog timeout app log</comment>
        <translation>连接超时，正在停止代理会话…</translation>
    </message>
    <message>
        <source>Connected</source>
        <comment>Connect button connected status</comment>
        <translation>已连接</translation>
    </message>
    <message>
        <source>Connected</source>
        <comment>Session display connected</comment>
        <translation>已连接</translation>
    </message>
    <message>
        <source>Connected to %@.</source>
        <comment>Connect success app log</comment>
        <translation>已连接到 %@。</translation>
    </message>
    <message>
        <source>Connected-node availability check failed.</source>
        <comment>Post-connect availability check failure</comment>
        <translation>当前节点可用性检测失败。</translation>
    </message>
    <message>
        <source>Connected-node availability: %dms.</source>
        <comment>Post-connect availability check result</comment>
        <translation>当前节点可用，延迟 %dms。</translation>
    </message>
    <message>
        <source>Connecting</source>
        <comment>Session display connecting</comment>
        <translation>正在连接</translation>
    </message>
    <message>
        <source>Connecting to %@…</source>
        <comment>Connect start app log</comment>
        <translation>正在连接 %@…</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <comment>Connect button connecting</comment>
        <translation>正在连接...</translation>
    </message>
    <message>
        <source>Connection Failed</source>
        <comment>Session display failed</comment>
        <translation>连接失败</translation>
    </message>
    <message>
        <source>Connection timed out. Please try again.</source>
        <comment>Connect watchdog alert</comment>
        <translation>连接超时，请重试。</translation>
    </message>
    <message>
        <source>Copy</source>
        <comment>Copy one log button</comment>
        <translation>复制</translation>
    </message>
    <message>
        <source>Copy All</source>
        <comment>Copy all app logs</comment>
        <translation>全部复制</translation>
    </message>
    <message>
        <source>Core Version</source>
        <translation>内核版本</translation>
    </message>
    <message>
        <source>Core active node is %@ (synced from selector).</source>
        <comment>Core node sync log</comment>
        <translation>内核当前节点为 %@（已从选择器同步）。</translation>
    </message>
    <message>
        <source>Core active node is %@, UI selected %@.</source>
        <comment>Core node mismatch log</comment>
        <translation>内核当前节点为 %@，界面选中的是 %@。</translation>
    </message>
    <message>
        <source>Core active node is %@, keeping UI selection %@.</source>
        <comment>Core node mismatch after explicit connect/reload</comment>
        <translation>内核当前节点为 %@，保留界面选中的 %@。</translation>
    </message>
    <message>
        <source>Could not confirm SIM operator. If you use a mainland SIM, consider removing it when using TikTok.</source>
        <translation>无法确认 SIM 卡运营商。如果你使用中国大陆 SIM 卡，使用 TikTok 时建议将其取出。</translation>
    </message>
    <message>
        <source>Could not find a QR code in that image.</source>
        <comment>QR image decode miss</comment>
        <translation>未在该图片中找到二维码。</translation>
    </message>
    <message>
        <source>Could not open the camera: %@</source>
        <comment>Camera input open failure</comment>
        <translation>无法打开摄像头：%@</translation>
    </message>
    <message>
        <source>Could not read that image.</source>
        <comment>QR image load failure</comment>
        <translation>无法读取该图片。</translation>
    </message>
    <message>
        <source>Could not remove the network service: %@</source>
        <comment>Uninstall failure alert</comment>
        <translation>无法移除网络服务：%@</translation>
    </message>
    <message>
        <source>Could not restore the connection automatically. Tap Connect to try again.</source>
        <comment>Wake recovery failed banner</comment>
        <translation>无法自动恢复连接，请点击“连接”重试。</translation>
    </message>
    <message>
        <source>Could not save app data on this Mac.

Free iCloud or disk space if storage is full, fully quit Tarvo (⌘Q), then import or refresh again before connecting.</source>
        <comment>Snapshot persist failed</comment>
        <translation>无法在此电脑上保存应用数据。

如果存储空间已满，请先清理磁盘空间，完全退出 Tarvo（Ctrl+Q），然后重新导入或刷新订阅后再连接。</translation>
    </message>
    <message>
        <source>Could not start the camera for QR scanning.</source>
        <comment>Camera session input add failure</comment>
        <translation>无法启动摄像头扫描二维码。</translation>
    </message>
    <message>
        <source>Critical issues found. Fix the failed items first.</source>
        <translation>发现严重问题，请先修复未通过的项目。</translation>
    </message>
    <message>
        <source>Device mismatch. Reset the account and subscribe again.</source>
        <comment>Device mismatch</comment>
        <translation>设备不匹配，请重置账户后重新订阅。</translation>
    </message>
    <message>
        <source>Disconnect cleanup: %@</source>
        <comment>Disconnect cleanup log</comment>
        <translation>断开连接清理出错：%@</translation>
    </message>
    <message>
        <source>Disconnected.</source>
        <comment>Disconnect success app log</comment>
        <translation>已断开连接。</translation>
    </message>
    <message>
        <source>Disconnecting</source>
        <comment>Session display disconnecting</comment>
        <translation>正在断开连接</translation>
    </message>
    <message>
        <source>Disconnecting current session before import.</source>
        <comment>Disconnect before import log</comment>
        <translation>导入前正在断开当前连接。</translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <comment>Connect button disconnecting</comment>
        <translation>正在断开...</translation>
    </message>
    <message>
        <source>Disconnecting…</source>
        <comment>Disconnect start app log</comment>
        <translation>正在断开连接…</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Done</source>
        <comment>Done</comment>
        <translation>完成</translation>
    </message>
    <message>
        <source>Drag a QR code into this area, or</source>
        <comment>QR placeholder prefix before camera action</comment>
        <translation>将二维码拖到此区域，或</translation>
    </message>
    <message>
        <source>Expires: %@</source>
        <comment>Account expire date</comment>
        <translation>到期：%@</translation>
    </message>
    <message>
        <source>Expires: —</source>
        <comment>Account expire unknown</comment>
        <translation>到期：—</translation>
    </message>
    <message>
        <source>Fail</source>
        <translation>未通过</translation>
    </message>
    <message>
        <source>Failed to fetch subscription. Please try again later.</source>
        <comment>Network failure</comment>
        <translation>获取订阅失败，请稍后重试。</translation>
    </message>
    <message>
        <source>For TikTok, remove a mainland China SIM (MCC 460) if possible; it may limit or block the account.</source>
        <translation>使用 TikTok 时请尽量取出中国大陆 SIM 卡（MCC 460），否则账号可能被限制或封禁。</translation>
    </message>
    <message>
        <source>For new accounts, browse feeds for the first days; avoid mass friend requests, posting, joining groups, or changing passwords repeatedly.</source>
        <translation>新账号最初几天以浏览内容为主，避免大量添加好友、发帖、加群或反复修改密码。</translation>
    </message>
    <message>
        <source>Global</source>
        <comment>Global proxy mode</comment>
        <translation>全局</translation>
    </message>
    <message>
        <source>Group</source>
        <comment>Group node badge</comment>
        <translation>组</translation>
    </message>
    <message>
        <source>If additional compliance documents are required, contact the developer.</source>
        <translation>如需其他合规文件，请联系开发者。</translation>
    </message>
    <message>
        <source>If subscription import times out, try switching Wi‑Fi or cellular (5G).</source>
        <comment>Empty import network hint</comment>
        <translation>如果导入订阅超时，请尝试切换 Wi‑Fi 或蜂窝网络（5G）。</translation>
    </message>
    <message>
        <source>If the app lets you pick region or language, match your exit region; avoid mainland China.</source>
        <translation>如果应用可以选择地区或语言，请与出口地区保持一致，避免选择中国大陆。</translation>
    </message>
    <message>
        <source>If you browse the web, disable WebRTC in the browser (or use a WebRTC leak-protection setting/extension). Otherwise the browser may expose your real IP even while Tarvo is connected.</source>
        <comment>Settings WebRTC browser tip</comment>
        <translation>如果使用浏览器上网，请在浏览器中禁用 WebRTC（或使用防 WebRTC 泄露的设置/扩展），否则即使 Tarvo 已连接，浏览器也可能暴露你的真实 IP。</translation>
    </message>
    <message>
        <source>Import Subscription</source>
        <comment>Import sheet title</comment>
        <translation>导入订阅</translation>
    </message>
    <message>
        <source>Import URL</source>
        <comment>Import URL button</comment>
        <translation>导入链接</translation>
    </message>
    <message>
        <source>Import subscription</source>
        <comment>Import subscription button help</comment>
        <translation>导入订阅</translation>
    </message>
    <message>
        <source>Import subscription from the plus button at the top-right.</source>
        <comment>Empty import hint</comment>
        <translation>点击右上角的加号按钮导入订阅。</translation>
    </message>
    <message>
        <source>Importing subscription...</source>
        <comment>Importing progress</comment>
        <translation>正在导入订阅...</translation>
    </message>
    <message>
        <source>In Facebook / Instagram settings, enable two-factor authentication; prefer an authenticator app over SMS.</source>
        <translation>在 Facebook / Instagram 设置中开启双重验证，优先使用身份验证器应用而非短信。</translation>
    </message>
    <message>
        <source>In TikTok: set app language and content preference away from mainland China when possible.</source>
        <translation>TikTok 中：尽量将应用语言和内容偏好设为中国大陆以外的地区。</translation>
    </message>
    <message>
        <source>In TikTok: turn off personalized ads / ad personalization if available.</source>
        <translation>TikTok 中：如有该选项，请关闭个性化广告。</translation>
    </message>
    <message>
        <source>In the app, set region/language to match your node region; avoid mainland China.</source>
        <translation>在应用中将地区/语言设为与节点地区一致，避免选择中国大陆。</translation>
    </message>
    <message>
        <source>Independence</source>
        <translation>独立声明</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Installed apps are listed first. Tap Check to review settings that affect use from mainland China.</source>
        <comment>Settings apps hint</comment>
        <translation>已安装的应用排在前面。点击“检查”查看影响在中国大陆使用的设置。</translation>
    </message>
    <message>
        <source>Latency Test</source>
        <comment>Latency test button</comment>
        <translation>延迟测试</translation>
    </message>
    <message>
        <source>Latency test completed.</source>
        <comment>Latency test completion log</comment>
        <translation>延迟测试已完成。</translation>
    </message>
    <message>
        <source>Location permission</source>
        <translation>定位权限</translation>
    </message>
    <message>
        <source>Mode switched to %@.</source>
        <comment>Mode switched log</comment>
        <translation>已切换到%@模式。</translation>
    </message>
    <message>
        <source>Mode updated. Applying…</source>
        <comment>Mode change hot reload</comment>
        <translation>模式已更新，正在应用…</translation>
    </message>
    <message>
        <source>Network is unavailable. Please check your system connection.</source>
        <comment>No internet</comment>
        <translation>网络不可用，请检查系统网络连接。</translation>
    </message>
    <message>
        <source>Network resources were exhausted. Tarvo is reopening to recover.</source>
        <comment>EMFILE automatic relaunch</comment>
        <translation>网络资源已耗尽，Tarvo 正在重新打开以恢复。</translation>
    </message>
    <message>
        <source>Network resources were released. Connecting again…</source>
        <comment>Reconnect after EMFILE relaunch</comment>
        <translation>网络资源已释放，正在重新连接…</translation>
    </message>
    <message>
        <source>Network service removal cancelled.</source>
        <comment>Uninstall cancelled log</comment>
        <translation>已取消移除网络服务。</translation>
    </message>
    <message>
        <source>Network service removed. Reinstall Tarvo TUN before connecting again.</source>
        <comment>Uninstall success log</comment>
        <translation>网络服务已移除。再次连接前请重新安装 Tarvo TUN。</translation>
    </message>
    <message>
        <source>Never share one-time codes or passwords. Ignore strangers who ask you to verify, pay, or install something to “unlock” the account.</source>
        <translation>切勿透露一次性验证码或密码。陌生人要求你验证、付款或安装软件来“解锁”账号时，请不要理会。</translation>
    </message>
    <message>
        <source>New WhatsApp accounts need warming up: for the first days, chat mainly with known contacts; avoid mass adding, group blasts, or frequent number changes, or the account may be banned.</source>
        <translation>新 WhatsApp 账号需要养号：最初几天主要与认识的联系人聊天，避免大量加人、群发消息或频繁更换号码，否则账号可能被封禁。</translation>
    </message>
    <message>
        <source>No Node Selected</source>
        <comment>Status card without a node</comment>
        <translation>未选择节点</translation>
    </message>
    <message>
        <source>No app logs yet</source>
        <comment>Empty app logs</comment>
        <translation>暂无应用日志</translation>
    </message>
    <message>
        <source>No available nodes in the subscription.</source>
        <comment>Empty subscription result</comment>
        <translation>订阅中没有可用节点。</translation>
    </message>
    <message>
        <source>No camera is available on this Mac.</source>
        <comment>No camera available alert</comment>
        <translation>此电脑上没有可用的摄像头。</translation>
    </message>
    <message>
        <source>No image in the clipboard. Copy a QR image from WeChat first.</source>
        <comment>Paste QR button empty clipboard</comment>
        <translation>剪贴板中没有图片，请先从微信复制二维码图片。</translation>
    </message>
    <message>
        <source>No mainland China SIM detected.</source>
        <translation>未检测到中国大陆 SIM 卡。</translation>
    </message>
    <message>
        <source>No major issues detected. Still review the in-app tips below.</source>
        <translation>未发现重大问题，仍请查看下方的应用内提示。</translation>
    </message>
    <message>
        <source>No ready SIM detected.</source>
        <translation>未检测到可用的 SIM 卡。</translation>
    </message>
    <message>
        <source>No subscription URL found in the clipboard.</source>
        <comment>Empty clipboard</comment>
        <translation>剪贴板中没有订阅链接。</translation>
    </message>
    <message>
        <source>No subscription imported yet</source>
        <comment>Empty import status</comment>
        <translation>尚未导入订阅</translation>
    </message>
    <message>
        <source>Node updated. Applying…</source>
        <comment>Node change hot reload</comment>
        <translation>节点已更新，正在应用…</translation>
    </message>
    <message>
        <source>Not Connected</source>
        <comment>Session display idle</comment>
        <translation>未连接</translation>
    </message>
    <message>
        <source>Not Imported</source>
        <comment>Subscription shortcut when none imported</comment>
        <translation>未导入</translation>
    </message>
    <message>
        <source>Not installed</source>
        <comment>App not installed</comment>
        <translation>未安装</translation>
    </message>
    <message>
        <source>Not using Simplified Chinese (English, Traditional Chinese, etc. are fine).</source>
        <translation>未使用简体中文（英文、繁体中文等均可）。</translation>
    </message>
    <message>
        <source>Not using a mainland China time zone.</source>
        <translation>未使用中国大陆时区。</translation>
    </message>
    <message>
        <source>Notice</source>
        <comment>Notice alert title</comment>
        <translation>提示</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>正常</translation>
    </message>
    <message>
        <source>OK</source>
        <comment>Notice alert button</comment>
        <translation>确定</translation>
    </message>
    <message>
        <source>Open Source Components</source>
        <translation>开源组件</translation>
    </message>
    <message>
        <source>Open settings</source>
        <comment>Open settings</comment>
        <translation>打开设置</translation>
    </message>
    <message>
        <source>Paste QR Image</source>
        <comment>Paste QR image from clipboard button</comment>
        <translation>粘贴二维码图片</translation>
    </message>
    <message>
        <source>Please confirm in the app</source>
        <comment>Manual tips</comment>
        <translation>请在应用内确认</translation>
    </message>
    <message>
        <source>Please enter a valid HTTP or HTTPS subscription URL.</source>
        <comment>Invalid URL</comment>
        <translation>请输入有效的 HTTP 或 HTTPS 订阅链接。</translation>
    </message>
    <message>
        <source>Please select a node first.</source>
        <comment>Missing node error</comment>
        <translation>请先选择节点。</translation>
    </message>
    <message>
        <source>Privacy &amp; Support</source>
        <translation>隐私与支持</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <comment>About link title</comment>
        <translation>隐私政策</translation>
    </message>
    <message>
        <source>Recovered from an interrupted connection state after relaunch.</source>
        <comment>Stale busy phase recovered on launch</comment>
        <translation>重新启动后已从中断的连接状态恢复。</translation>
    </message>
    <message>
        <source>Refresh subscription</source>
        <comment>Refresh subscription help</comment>
        <translation>刷新订阅</translation>
    </message>
    <message>
        <source>Refreshing subscription.</source>
        <comment>Refresh start log</comment>
        <translation>正在刷新订阅。</translation>
    </message>
    <message>
        <source>Refreshing too frequently. Please try again later.</source>
        <comment>Rate limited</comment>
        <translation>刷新过于频繁，请稍后重试。</translation>
    </message>
    <message>
        <source>Remove</source>
        <comment>Uninstall confirm action</comment>
        <translation>移除</translation>
    </message>
    <message>
        <source>Remove Network Service</source>
        <comment>Uninstall helper title</comment>
        <translation>移除网络服务</translation>
    </message>
    <message>
        <source>Remove Network Service?</source>
        <comment>Uninstall confirm title</comment>
        <translation>要移除网络服务吗？</translation>
    </message>
    <message>
        <source>Removes the root helper that creates the TUN interface and manages DNS/IPv6. Tarvo TUN cannot connect until you reinstall it. Disconnect first if connected.</source>
        <comment>Uninstall helper hint</comment>
        <translation>移除用于创建 TUN 接口并管理 DNS/IPv6 的 root 辅助程序。重新安装前 Tarvo TUN 将无法连接。如已连接，请先断开连接。</translation>
    </message>
    <message>
        <source>Removing the network service failed: %@</source>
        <comment>Uninstall failure log</comment>
        <translation>移除网络服务失败：%@</translation>
    </message>
    <message>
        <source>Removing the network service…</source>
        <comment>Uninstall start log</comment>
        <translation>正在移除网络服务…</translation>
    </message>
    <message>
        <source>Restoring connection after wake…</source>
        <comment>Wake recovery connect log</comment>
        <translation>系统唤醒后正在恢复连接…</translation>
    </message>
    <message>
        <source>Rule</source>
        <comment>Rule proxy mode</comment>
        <translation>规则</translation>
    </message>
    <message>
        <source>SIM card</source>
        <translation>SIM 卡</translation>
    </message>
    <message>
        <source>Secure connection to the subscription server failed. Check HTTPS settings.</source>
        <comment>TLS error</comment>
        <translation>与订阅服务器的安全连接失败，请检查 HTTPS 设置。</translation>
    </message>
    <message>
        <source>Set the system language to match your node region. English or Traditional Chinese is fine; Simplified Chinese can make some apps assume you are in mainland China. Change it in System Settings → General → Language &amp; Region.</source>
        <translation>请将系统语言设为与节点地区一致。英文或繁体中文均可；简体中文可能让部分应用认为你在中国大陆。可在 GNOME 设置 → 区域和语言，或 KDE 系统设置 → 区域和语言中更改。</translation>
    </message>
    <message>
        <source>Set the system time zone to match your node region (e.g. America/Los_Angeles for US nodes). A mainland China time zone can make apps such as Facebook think your environment does not match your IP. Change it in System Settings → General → Date &amp; Time.</source>
        <translation>请将系统时区设为与节点地区一致（例如美国节点使用 America/Los_Angeles）。中国大陆时区可能让 Facebook 等应用认为你的环境与 IP 不符。可在 GNOME 设置 → 日期和时间，或 KDE 系统设置 → 日期和时间中更改。</translation>
    </message>
    <message>
        <source>Settings</source>
        <comment>Settings button</comment>
        <translation>设置</translation>
    </message>
    <message>
        <source>Settings</source>
        <comment>Settings title</comment>
        <translation>设置</translation>
    </message>
    <message>
        <source>Show all app logs</source>
        <comment>Expand app logs sheet help</comment>
        <translation>显示全部应用日志</translation>
    </message>
    <message>
        <source>Some settings may reduce reliability. Fix the warnings when possible.</source>
        <translation>部分设置可能影响稳定性，请尽量修复警告项。</translation>
    </message>
    <message>
        <source>Source Code</source>
        <translation>源代码</translation>
    </message>
    <message>
        <source>Starting latency test for all nodes.</source>
        <comment>Latency test start log</comment>
        <translation>开始测试所有节点的延迟。</translation>
    </message>
    <message>
        <source>Starting subscription import.</source>
        <comment>Import start log</comment>
        <translation>开始导入订阅。</translation>
    </message>
    <message>
        <source>Subscription imported successfully, %d nodes.</source>
        <comment>Import success log</comment>
        <translation>订阅导入成功，共 %d 个节点。</translation>
    </message>
    <message>
        <source>Subscription imported successfully, %d nodes.</source>
        <comment>Import success notice</comment>
        <translation>订阅导入成功，共 %d 个节点。</translation>
    </message>
    <message>
        <source>Subscription link is invalid. Please get a new one.</source>
        <comment>Token invalid</comment>
        <translation>订阅链接无效，请重新获取。</translation>
    </message>
    <message>
        <source>Subscription must be sing-box JSON (optionally Base64-encoded).</source>
        <comment>Unsupported subscription format</comment>
        <translation>订阅必须是 sing-box JSON 格式（可经 Base64 编码）。</translation>
    </message>
    <message>
        <source>Subscription refreshed, %d nodes.</source>
        <comment>Refresh success notice</comment>
        <translation>订阅已刷新，共 %d 个节点。</translation>
    </message>
    <message>
        <source>Subscription request timed out. Please try again later.</source>
        <comment>Timeout</comment>
        <translation>订阅请求超时，请稍后重试。</translation>
    </message>
    <message>
        <source>Subscription server not found. Check the domain or IP in the URL.</source>
        <comment>Server not found</comment>
        <translation>找不到订阅服务器，请检查链接中的域名或 IP。</translation>
    </message>
    <message>
        <source>Subscription server returned invalid content.</source>
        <comment>Invalid response</comment>
        <translation>订阅服务器返回了无效内容。</translation>
    </message>
    <message>
        <source>Subscription server returned status code: %d.</source>
        <comment>HTTP status error</comment>
        <translation>订阅服务器返回状态码：%d。</translation>
    </message>
    <message>
        <source>Subscription source verification missing</source>
        <comment>Verify missing</comment>
        <translation>订阅来源缺少校验信息</translation>
    </message>
    <message>
        <source>Support</source>
        <comment>About link title</comment>
        <translation>支持</translation>
    </message>
    <message>
        <source>Switched node to %@.</source>
        <comment>Node switched log</comment>
        <translation>已切换到节点 %@。</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>系统语言</translation>
    </message>
    <message>
        <source>System time zone</source>
        <translation>系统时区</translation>
    </message>
    <message>
        <source>TLS certificate time validation failed. Check that the system date and time are correct.</source>
        <comment>Certificate time error</comment>
        <translation>TLS 证书时间校验失败，请检查系统日期和时间是否正确。</translation>
    </message>
    <message>
        <source>Tap for full text</source>
        <comment>App log row hint</comment>
        <translation>点击查看全文</translation>
    </message>
    <message>
        <source>Tarvo TUN helper is not installed. Reinstall Tarvo TUN.</source>
        <comment>TUN helper missing error</comment>
        <translation>Tarvo TUN 辅助程序未安装，请重新安装 Tarvo TUN。</translation>
    </message>
    <message>
        <source>Tarvo is an independent client application. It is not affiliated with, sponsored by, or endorsed by the Xray or XTLS projects or their operators.</source>
        <translation>Tarvo 是一款独立的客户端应用，与 Xray 或 XTLS 项目及其运营方没有关联，也未获得其赞助或认可。</translation>
    </message>
    <message>
        <source>Tarvo on GitHub</source>
        <comment>About link title</comment>
        <translation>GitHub 上的 Tarvo</translation>
    </message>
    <message>
        <source>Tarvo runs Xray-core through libXray inside a privileged TUN daemon (no system proxy). Xray-core is licensed under the Mozilla Public License 2.0; libXray is licensed under MIT.</source>
        <translation>Tarvo 通过 libXray 在具有特权的 TUN 守护进程中运行 Xray-core（不使用系统代理）。Xray-core 采用 Mozilla Public License 2.0 许可；libXray 采用 MIT 许可。</translation>
    </message>
    <message>
        <source>Tarvo source code is hosted on GitHub. Redistribution is subject to this app's license and upstream Xray licensing terms.</source>
        <translation>Tarvo 的源代码托管在 GitHub 上。再分发须遵守本应用的许可证及上游 Xray 的许可条款。</translation>
    </message>
    <message>
        <source>Testing...</source>
        <comment>Latency test running</comment>
        <translation>测试中...</translation>
    </message>
    <message>
        <source>The TUN helper returned an invalid response.</source>
        <comment>TUN helper invalid response error</comment>
        <translation>TUN 辅助程序返回了无效的响应。</translation>
    </message>
    <message>
        <source>The network service installer payload is missing. Reinstall Tarvo TUN.</source>
        <comment>Uninstall payload missing</comment>
        <translation>缺少网络服务安装文件，请重新安装 Tarvo TUN。</translation>
    </message>
    <message>
        <source>The network service was removed. Tarvo TUN cannot connect until you reinstall it.</source>
        <comment>Uninstall success alert</comment>
        <translation>网络服务已移除。重新安装前 Tarvo TUN 将无法连接。</translation>
    </message>
    <message>
        <source>The removal script cannot be trusted: %1</source>
        <comment>Removal script check</comment>
        <translation>移除脚本不可信：%1</translation>
    </message>
    <message>
        <source>The subscription could not be read. Refresh or import it again.</source>
        <comment>Subscription text could not be inflated</comment>
        <translation>无法读取订阅内容。请刷新或重新导入订阅。</translation>
    </message>
    <message>
        <source>The system ran out of network resources.

Quit Tarvo completely (⌘Q), wait a few seconds, then open it again. If it still fails, restart your Mac, then connect once without switching nodes repeatedly.</source>
        <comment>EMFILE / too many open files</comment>
        <translation>系统网络资源已耗尽。

请完全退出 Tarvo（Ctrl+Q），等待几秒后重新打开。如果仍然失败，请重启电脑，然后连接一次，不要反复切换节点。</translation>
    </message>
    <message>
        <source>The tunnel is not running.</source>
        <comment>Tunnel not running error</comment>
        <translation>隧道未运行。</translation>
    </message>
    <message>
        <source>This removes the root helper, its launchd job and logs. DNS and IPv6 settings are restored first. You need to reinstall Tarvo TUN to connect again.</source>
        <comment>Uninstall confirm message</comment>
        <translation>这将移除 root 辅助程序及其 systemd 服务和日志，并先恢复 DNS 和 IPv6 设置。之后需要重新安装 Tarvo TUN 才能再次连接。</translation>
    </message>
    <message>
        <source>Timeout</source>
        <comment>Node latency timeout</comment>
        <translation>超时</translation>
    </message>
    <message>
        <source>Tip: Clicking + at the top-right tries clipboard import first. Only one subscription is kept; importing a new one fully replaces the previous subscription and nodes.</source>
        <comment>Import tip</comment>
        <translation>提示：点击右上角的 + 会先尝试从剪贴板导入。仅保留一个订阅，导入新订阅将替换原有订阅和节点。</translation>
    </message>
    <message>
        <source>Turn off location permission for this app. Keep Tarvo connected for exit IP.</source>
        <translation>关闭此应用的定位权限，并保持 Tarvo 连接以使用出口 IP。</translation>
    </message>
    <message>
        <source>Unknown Node</source>
        <comment>Unknown node fallback</comment>
        <translation>未知节点</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <comment>Error without a description</comment>
        <translation>未知错误</translation>
    </message>
    <message>
        <source>Version %@</source>
        <translation>版本 %@</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>When signing up, avoid mainland-style profile info (e.g. +86 numbers, cities in China). Use your name in English or pinyin as you normally write it, a real profile photo, and a truthful adult birth date; avoid wholesale/factory-style marketing words in your bio.</source>
        <translation>注册时避免使用中国大陆样式的资料（如 +86 号码、中国城市）。姓名请使用你平时书写的英文或拼音，使用真实头像和真实的成年出生日期；简介中避免使用批发/工厂式的营销用语。</translation>
    </message>
    <message>
        <source>While signing up or logging in, keep Tarvo connected and stay on the same country/region node; avoid switching regions often. Profile fields should match your exit region—avoid mainland-style phone numbers or cities.</source>
        <translation>注册或登录时，请保持 Tarvo 连接并使用同一国家/地区的节点，避免频繁切换地区。个人资料应与出口地区一致，避免使用中国大陆样式的手机号或城市。</translation>
    </message>
    <message>
        <source>Xray-core License (MPL-2.0)</source>
        <comment>About link title</comment>
        <translation>Xray-core 许可证（MPL-2.0）</translation>
    </message>
    <message>
        <source>Xray-core Repository</source>
        <comment>About link title</comment>
        <translation>Xray-core 代码仓库</translation>
    </message>
    <message>
        <source>enable the camera</source>
        <comment>QR placeholder camera action</comment>
        <translation>开启摄像头</translation>
    </message>
    <message>
        <source>libXray License (MIT)</source>
        <comment>About link title</comment>
        <translation>libXray 许可证（MIT）</translation>
    </message>
    <message>
        <source>pkexec exit %1</source>
        <comment>Removal elevator exit status</comment>
        <translation>pkexec 以状态 %1 退出</translation>
    </message>
    <message>
        <source>the path holds a NUL byte</source>
        <comment>Removal script check</comment>
        <translation>路径中含有 NUL 字节</translation>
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
