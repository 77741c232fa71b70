#!/usr/bin/env bash
# Starts or stops a RabbitMQ broker speaking AMQP 1.0 on 127.0.0.1:5672 for
# the messaging tests, with every file of its own under DIR; no systemd, no
# state outside DIR.
#   BrokerControl.sh start DIR   returns once the port accepts connections
#   BrokerControl.sh stop DIR    stops the broker by its PID, epmd by its own
# VX_BROKER_HEARTBEAT_S sets the broker's heartbeat in seconds, and
# VX_BROKER_HANDSHAKE_TIMEOUT_MS how long it waits for a new connection's
# opening handshake (its defaults otherwise).
set -euo pipefail

# The broker outlives this script: it must not keep a descriptor (such as a
# test's report pipe) that someone waits to see closed.
for fd in /proc/$$/fd/*; do
    fd=${fd##*/}
    if [ "$fd" -gt 2 ] 2>/dev/null; then
        eval "exec $fd>&-" 2>/dev/null || true
    fi
done

action=${1:?start or stop}
dir=${2:?broker directory}
port=${VX_BROKER_PORT:-5672}
# Where the broker listens: loopback, or 0.0.0.0 for a test whose peers in
# other network namespaces connect to it.
listen=${VX_BROKER_ADDRESS:-127.0.0.1}
rabbit_bin=/usr/lib/rabbitmq/bin

broker_env() {
    export HOME="$dir/home"
    export RABBITMQ_NODENAME=rabbit@localhost
    export RABBITMQ_NODE_IP_ADDRESS="$listen"
    export RABBITMQ_NODE_PORT="$port"
    export RABBITMQ_DIST_PORT=$((port + 20000))
    export ERL_EPMD_ADDRESS=127.0.0.1
    export ERL_EPMD_PORT=${VX_EPMD_PORT:-4369}
    export RABBITMQ_MNESIA_BASE="$dir/mnesia"
    export RABBITMQ_LOG_BASE="$dir/log"
    export RABBITMQ_PID_FILE="$dir/rabbit.pid"
    export RABBITMQ_ENABLED_PLUGINS_FILE="$dir/enabled_plugins"
    export RABBITMQ_CONFIG_FILE="$dir/rabbitmq"
    export RABBITMQ_ADVANCED_CONFIG_FILE="$dir/advanced.config"
    export RABBITMQ_CONF_ENV_FILE="$dir/rabbitmq-env.conf"
    export RABBITMQ_PLUGINS_EXPAND_DIR="$dir/plugins-expand"
    export RABBITMQ_FEATURE_FLAGS_FILE="$dir/feature_flags"
    export RABBITMQ_QUORUM_DIR="$dir/quorum"
    export RABBITMQ_STREAM_DIR="$dir/stream"
    # Erlang distribution on loopback only: the tests no longer use it, but
    # rabbitmqctl reaches the node by it for a person looking in
    # (HOME=DIR/home RABBITMQ_NODENAME=rabbit@localhost rabbitmqctl ...).
    # Its schedulers sleep as soon as they run out of work (by default they
    # spin a while first, taking processor time the tests beside them need).
    export RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1} +sbwt none +sbwtdcpu none +sbwtdio none"
}

# Whether 127.0.0.1 accepts connections on port $1 (the broker's by default).
port_open() {
    (exec 3<>"/dev/tcp/127.0.0.1/${1:-$port}") 2>/dev/null
}

start() {
    mkdir -p "$dir/home" "$dir/log" "$dir/mnesia"
    broker_env
    # The erlang cookie lives in $HOME; tools and node share it.
    printf '%s' "vxtestcookie" > "$HOME/.erlang.cookie"
    chmod 600 "$HOME/.erlang.cookie"
    echo '[rabbitmq_amqp1_0].' > "$RABBITMQ_ENABLED_PLUGINS_FILE"
    cat > "$dir/rabbitmq.conf" <<CONF
listeners.tcp.default = $listen:$port
loopback_users = none
log.console = false
log.file.level = warning
definitions.import_backend = local_filesystem
definitions.local.path = $dir/definitions.json
CONF
    # What the broker holds from its start: every node the tests make is a
    # ring of 600 messages that drops its oldest, and goes away 60 s after
    # its last consumer left. Given at start rather than set once it runs
    # (rabbitmqctl is a second Erlang VM: seconds of processor time at every
    # start), so no client comes before it either. A broker given
    # definitions makes no user or vhost of its own: its default user
    # ("guest", whose password is "guest", salted and hashed as the broker
    # does) and vhost are given here.
    cat > "$dir/definitions.json" <<'JSON'
{"vhosts": [{"name": "/"}],
 "users": [{"name": "guest", "tags": ["administrator"], "hashing_algorithm": "rabbit_password_hashing_sha256",
            "password_hash": "dnh0c2BmNOH9fVBxUsMY2vuyq7yeG8ba5+q+MhrCKkpqaTQY"}],
 "permissions": [{"user": "guest", "vhost": "/", "configure": ".*", "write": ".*", "read": ".*"}],
 "policies": [{"vhost": "/", "name": "vx_ring", "pattern": ".*", "apply-to": "queues", "priority": 0,
               "definition": {"max-length": 600, "overflow": "drop-head", "expires": 60000}}]}
JSON
    # The broker's heartbeat, which it also offers AMQP 1.0 clients as its
    # idle time-out: a test that must see no heartbeat in its wait sets a
    # long one.
    if [ -n "${VX_BROKER_HEARTBEAT_S:-}" ]; then
        echo "heartbeat = $VX_BROKER_HEARTBEAT_S" >> "$dir/rabbitmq.conf"
    fi
    # A test that holds back the opening handshake (a broker slower than
    # its clients' open time-out) keeps the broker from giving up first.
    if [ -n "${VX_BROKER_HANDSHAKE_TIMEOUT_MS:-}" ]; then
        echo "handshake_timeout = $VX_BROKER_HANDSHAKE_TIMEOUT_MS" >> "$dir/rabbitmq.conf"
    fi
    echo '[].' > "$RABBITMQ_ADVANCED_CONFIG_FILE"
    : > "$RABBITMQ_CONF_ENV_FILE"
    # A broker stopped a moment ago may still hold the port.
    for _ in $(seq 1 300); do
        port_open || break
        sleep 0.1
    done
    if port_open; then
        echo "port $port is taken: another broker runs" >&2
        return 1
    fi
    # The port mapper first, awaited: left to the broker's own start, on a
    # loaded machine the broker's first node may not reach it in time and
    # end without distribution ("nodistribution"), as once seen where a
    # broker started again just after its stop.
    if ! port_open "$ERL_EPMD_PORT"; then
        setsid epmd -address 127.0.0.1 -port "$ERL_EPMD_PORT" -daemon < /dev/null > /dev/null 2>&1 || true
        for _ in $(seq 1 600); do
            port_open "$ERL_EPMD_PORT" && break
            sleep 0.1
        done
        if ! port_open "$ERL_EPMD_PORT"; then
            echo "epmd did not open port $ERL_EPMD_PORT within 60 s" >&2
            return 1
        fi
    fi
    setsid "$rabbit_bin/rabbitmq-server" > "$dir/log/console.log" 2>&1 < /dev/null &
    echo $! > "$dir/server.pid"
    # Ready when the AMQP port accepts connections (a few seconds).
    for _ in $(seq 1 1200); do
        if port_open; then
            # epmd of this broker, by its PID: the stop may run in another
            # network namespace, where it cannot be found by its port.
            ss -Hltnp "sport = :$ERL_EPMD_PORT" 2>/dev/null | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -n 1 \
                > "$dir/epmd.pid"
            return 0
        fi
        if ! kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then
            echo "broker exited during start-up; $dir/log/console.log:" >&2
            tail -n 30 "$dir/log/console.log" >&2 || true
            return 1
        fi
        sleep 0.1
    done
    echo "broker did not open port $port within 120 s" >&2
    return 1
}

# Waits up to 60 s for process $1 to end, then kills it.
stop_pid() {
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 600); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

stop() {
    broker_env
    local pid
    # The Erlang VM's own PID (the script's child), then the script.
    if [ -s "$RABBITMQ_PID_FILE" ]; then
        stop_pid "$(cat "$RABBITMQ_PID_FILE")"
    fi
    if [ -s "$dir/server.pid" ]; then
        stop_pid "$(cat "$dir/server.pid")"
    fi
    if [ -s "$dir/epmd.pid" ]; then
        stop_pid "$(cat "$dir/epmd.pid")"
    fi
    rm -f "$dir/server.pid" "$dir/epmd.pid" "$RABBITMQ_PID_FILE"
}

case "$action" in
    start) start ;;
    stop) stop ;;
    *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
