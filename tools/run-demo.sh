#!/usr/bin/env bash
# Runs the broker service end to end on this machine, against local peers:
# a private mosquitto, the fenk-test-server (messaging service and Player API)
# and one fenk-test-receiver, all on free loopback ports, with a temporary data
# root. fenkBroker runs in the foreground and logs to standard output; the test
# server pushes a few messages, which are delivered to the receiver, answered
# and committed. Ctrl-C stops everything this script started.
#
# Usage: tools/run-demo.sh <build dir>   (make run does this after make build)
set -euo pipefail

BUILD_DIR="${1:-build}"
BROKER="$BUILD_DIR/broker/fenkBroker"
SERVER="$BUILD_DIR/tests/peers/fenk-test-server"
RECEIVER="$BUILD_DIR/tests/peers/fenk-test-receiver"
MOSQUITTO="${MOSQUITTO:-/usr/sbin/mosquitto}"

for program in "$BROKER" "$SERVER" "$RECEIVER"; do
  if [ ! -x "$program" ]; then
    echo "run-demo: $program was not built (run 'make build' first)." >&2
    exit 1
  fi
done
for tool in "$MOSQUITTO" openssl python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run-demo: $tool is missing (run 'make deps')." >&2
    exit 1
  fi
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/fenk-demo.XXXXXX")"
PIDS=()
cleanup() {
  trap - INT TERM EXIT
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
wait_for_line() { # file, pattern, seconds
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "run-demo: timed out waiting for '$2' in $1" >&2
      return 1
    fi
    sleep 0.1
  done
}

MQTT_PORT="$(free_port)"
HTTP_PORT="$(free_port)"
GRPC_PORT="$(free_port)"
BOX_ID="demo-box"
DATA="$WORK/data"
mkdir -p "$DATA/db" "$DATA/keys" "$WORK/install" "$WORK/home"

# The box key, and the configuration the service reads at its first start.
openssl genrsa -out "$DATA/keys/id_rsa.pem" 2048 2>/dev/null
cat > "$DATA/db/fallback.ini" <<INI
[common]
SERVER=127.0.0.1:$HTTP_PORT
HTTPS=false
BOXID=$BOX_ID
MQTT_ENABLE=true
MQTT_HOST=127.0.0.1
MQTT_PORT=$MQTT_PORT

[fenkBroker]
LOGLEVEL=INFO
INI

# The local MQTT broker.
cat > "$WORK/mosquitto.conf" <<CONF
listener $MQTT_PORT 127.0.0.1
allow_anonymous true
persistence false
set_tcp_nodelay true
log_dest stderr
log_type error
log_type warning
CONF
"$MOSQUITTO" -c "$WORK/mosquitto.conf" &
PIDS+=($!)

# The server side: messaging service and Player API; commands on a FIFO.
mkfifo "$WORK/server.in"
"$SERVER" --public-key "$DATA/keys/id_rsa.pem" --box-id "$BOX_ID" \
  --http-port "$HTTP_PORT" --grpc-port "$GRPC_PORT" --record "$WORK/server.jsonl" \
  <"$WORK/server.in" >/dev/null &
PIDS+=($!)
exec 3>"$WORK/server.in"
wait_for_line "$WORK/server.jsonl" '"event":"ready"' 15

# Show what the server sees of the service.
python3 -u - "$WORK/server.jsonl" <<'PY' &
import json, sys, time
states = {0: "in progress", 1: "success", 2: "failed", 3: "timeout", 4: "unavailable", 5: "dependency failed"}
with open(sys.argv[1]) as records:
    while True:
        line = records.readline()
        if not line:
            time.sleep(0.1)
            continue
        try:
            r = json.loads(line)
        except ValueError:
            continue
        e = r.get("event")
        if e == "listen-open":
            print("[server] the service opened the Listen stream", flush=True)
        elif e == "delivered":
            print("[server] pushed message %s" % r.get("msgId"), flush=True)
        elif e == "commit":
            text = "[server] COMMIT %s: %s" % (r.get("msgId"), states.get(r.get("status"), r.get("status")))
            if r.get("statusMessage"):
                text += ', statusMessage "%s"' % r["statusMessage"]
            payload = r.get("textPayload") or r.get("binaryPayload")
            if payload:
                text += ", payload %s" % payload
            print(text, flush=True)
PY
PIDS+=($!)

# A local receiver named "demo-receiver" that answers success unless the
# message's payload says otherwise.
"$RECEIVER" --port "$MQTT_PORT" --id demo-receiver --status-message "done" \
  > >(sed -u 's/^/[receiver] /') 2>/dev/null &
PIDS+=($!)

# The messages the server pushes once the service listens.
push_demo_messages() {
  wait_for_line "$WORK/server.jsonl" '"event":"listen-open"' 120 || return 0
  sleep 1
  local p='"validCommitIdentifier":["demo-receiver"],"timeout":4000'
  echo "push {\"msgId\":\"demo-1\",\"topic\":\"demo/hello\",\"textPayload\":\"{\\\"text\\\":\\\"Hello from the server\\\"}\",$p}" >&3
  sleep 1
  echo "push {\"msgId\":\"demo-2\",\"topic\":\"demo/hello\",\"dependsOnMsgId\":\"demo-1\",\"textPayload\":\"[1,2,3]\",$p}" >&3
  sleep 1
  echo "push {\"msgId\":\"demo-3\",\"topic\":\"demo/retry\",\"retryCounter\":1,\"retryInterval\":1000,\"textPayload\":\"{\\\"receiverAnswer\\\":\\\"error\\\"}\",$p}" >&3
  sleep 3
  echo "push {\"msgId\":\"demo-4\",\"topic\":\"demo/hello\",\"validCommitIdentifier\":[\"absent-receiver\"],\"textPayload\":\"nobody home\"}" >&3
  sleep 1
  echo "push {\"msgId\":\"demo-5\",\"topic\":\"demo/slow\",\"textPayload\":\"{\\\"receiverAnswer\\\":\\\"silence\\\"}\",$p}" >&3
  sleep 6
  echo "[demo] all messages pushed; the service keeps running until Ctrl-C." >&2
}
push_demo_messages &
PIDS+=($!)

echo "[demo] mosquitto on $MQTT_PORT, test server on $HTTP_PORT (HTTP) and $GRPC_PORT (gRPC), data in $DATA" >&2
echo "[demo] starting fenkBroker; Ctrl-C stops everything." >&2
VQ_DATA_ROOT="$DATA" VQ_INSTALL_ROOT="$WORK/install" VARQUILLE_PATH_PREFIX="$WORK" HOME="$WORK/home" \
  VQ_LOG_ENABLE_STDOUT=1 "$BROKER" || true
