#!/bin/sh
# Removes the Tarvo TUN network service: stops and removes its systemd unit
# and the daemon binary. TarvoTun runs this through pkexec, as root.
#
# Exit 0 once nothing of the service is left (also when it was not
# installed); otherwise 1 with a short reason on standard error. Never 126
# or 127: pkexec passes the status through, and those two are its own
# (authentication dismissed, not authorised).
set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
umask 022

unit=tarvo-tun-daemon.service
daemon=/usr/libexec/tarvo-tun-daemon
socket=/var/run/tarvo-tun.sock

fail() {
    printf '%s\n' "$*" >&2
    exit 1
}

[ "$(id -u)" = 0 ] || fail "The network service can only be removed as root."

if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    if [ "$(systemctl show --property=LoadState --value "$unit" 2>/dev/null)" != "not-found" ]; then
        systemctl stop "$unit" >/dev/null 2>&1
        if systemctl is-active --quiet "$unit"; then
            fail "Could not stop $unit."
        fi
        systemctl disable "$unit" >/dev/null 2>&1 || true
    fi
    for dir in /etc/systemd/system /run/systemd/system /usr/local/lib/systemd/system \
        /usr/lib/systemd/system /lib/systemd/system; do
        rm -f "$dir/$unit" || fail "Could not remove $dir/$unit."
        rm -rf "$dir/$unit.d" || fail "Could not remove $dir/$unit.d."
    done
    systemctl daemon-reload >/dev/null 2>&1 || fail "systemd could not reload its units."
    systemctl reset-failed "$unit" >/dev/null 2>&1 || true
fi

rm -f "$daemon" || fail "Could not remove $daemon."
[ -e "$daemon" ] && fail "$daemon is still there."
rm -f "$socket" || true
exit 0
