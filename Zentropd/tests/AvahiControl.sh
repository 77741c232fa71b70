#!/usr/bin/env bash
# Starts or stops an Avahi daemon and the system bus it talks on, for the
# Zentropd tests. Runs inside a network and mount namespace of the test's
# own, where /run/dbus and /run/avahi-daemon are private (tmpfs), so the
# daemons use their real paths without touching the host's.
#   AvahiControl.sh start DIR [INTERFACES]  returns once the daemon answers on the bus
#   AvahiControl.sh stop                    stops the Avahi daemon (the bus stays)
#   AvahiControl.sh finish                  stops the Avahi daemon and the bus
set -euo pipefail

# The daemons outlive this script: they must not keep a descriptor (such as
# a test's report pipe) that someone waits to see closed.
for fd in /proc/$$/fd/*; do
    fd=${fd##*/}
    if [ "$fd" -gt 2 ] 2>/dev/null; then
        eval "exec $fd>&-" 2>/dev/null || true
    fi
done

action=${1:?start or stop}

avahi_answers() {
    dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetVersionString > /dev/null 2>&1
}

start() {
    local dir=${1:?directory} interfaces=${2:-lo}
    mkdir -p "$dir"
    if [ ! -S /run/dbus/system_bus_socket ]; then
        dbus-daemon --system --fork
    fi
    # Only IPv4 address records are published: the poller resolves with any
    # address protocol, as a unit does, and reports IPv4 addresses only, so
    # an AAAA record of the link's IPv6 address answering first would hide
    # the peer for good.
    cat > "$dir/avahi-daemon.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=$interfaces
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
[reflector]
[rlimits]
CONF
    avahi-daemon -f "$dir/avahi-daemon.conf" --no-chroot --no-drop-root --no-rlimits -D
    for _ in $(seq 1 300); do
        avahi_answers && return 0
        sleep 0.1
    done
    echo "avahi-daemon did not answer on the bus" >&2
    return 1
}

stop() {
    avahi-daemon -k 2>/dev/null || true
    for _ in $(seq 1 300); do
        avahi-daemon -c 2>/dev/null || return 0
        sleep 0.1
    done
    echo "avahi-daemon did not stop" >&2
    return 1
}

finish() {
    stop || true
    if [ -f /run/dbus/pid ]; then
        kill "$(cat /run/dbus/pid)" 2>/dev/null || true
        rm -f /run/dbus/pid
    fi
}

case "$action" in
    start) start "${2:-}" "${3:-lo}" ;;
    stop) stop ;;
    finish) finish ;;
    *) echo "usage: $0 start DIR [INTERFACES] | stop | finish" >&2; exit 2 ;;
esac
