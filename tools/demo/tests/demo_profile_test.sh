#!/usr/bin/env bash
# The demo profile headless: start it with generated mail, let the application draw its main
# window with the inbox's rows and save it, then check the rows were on screen, the account and
# its inbox reached the profile's store, the image was written, and nothing of the run is left
# running (application, peers, keyring, bus).
#   demo_profile_test.sh APP ACCOUNT_TOOL
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
app=$1 tool=$2
work=$(mktemp -d /tmp/tvr-demo-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
profile="$work/profile"
shot="$work/window.png"

"$here/../run-demo" "$app" "$tool" --profile "$profile" --count 300 --screenshot "$shot" 2> >(tee "$work/stderr" >&2)

fail() { echo "demo_profile_test: $*" >&2; exit 1; }

# The application waits for the message list's rows before it saves the window.
rows=$(sed -n 's/^tovrin-mail: \([0-9]*\) message rows shown$/\1/p' "$work/stderr" | tail -n1)
(( ${rows:-0} >= 100 )) || fail "the inbox rows were not on screen (rows: ${rows:-none})"

# The window was saved as a PNG of the screen's size.
python3 - "$shot" <<'PY' || fail "no usable screenshot"
import struct, sys
data = open(sys.argv[1], "rb").read(32)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
w, h = struct.unpack(">II", data[16:24])
assert w >= 800 and h >= 600, (w, h)
PY

# The account the tool added, with its folders and the inbox's first page, in the profile's store.
db=$(find "$profile/home" -name tovrinmail.sqlite | head -n1)
[[ -n "$db" ]] || fail "no store file in the profile"
python3 - "$db" "$(cat "$profile/account")" <<'PY' || fail "the inbox did not reach the store"
import sqlite3, sys
con = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
accounts = con.execute("SELECT upper(id), emailAddress FROM accounts").fetchall()
assert accounts == [(sys.argv[2].upper(), "demo@example.test")], accounts
roles = {r for (r,) in con.execute("SELECT role FROM mailboxes")}
assert {"inbox", "sent", "archive", "drafts", "trash", "spam"} <= roles, roles
inbox = con.execute("SELECT COUNT(*) FROM mailboxMessageIndex WHERE providerMailboxId = 'INBOX'").fetchone()[0]
assert inbox >= 100, inbox
kinds = con.execute("SELECT SUM(subject LIKE 'Invitation:%'), SUM(subject LIKE 'Re: %') FROM messages").fetchone()
# Arrival times follow the messages' own dates, spread over the last month.
days = con.execute("SELECT COUNT(DISTINCT substr(receivedAt, 1, 10)) FROM messages").fetchone()[0]
assert days >= 10, days
print(f"inbox rows: {inbox}, invitations: {kinds[0]}, replies: {kinds[1]}, days: {days}")
PY

# Nothing of the run is left: no process whose command line or environment names the profile or
# one of the peers' folders.
mapfile -t marks < <(cat "$profile/peers"; echo "$profile")
left=()
for dir in /proc/[0-9]*; do
  pid=${dir#/proc/}
  [[ $pid == $$ || $pid == $BASHPID ]] && continue
  text=$({ tr '\0' '\n' <"$dir/cmdline"; tr '\0' '\n' <"$dir/environ"; } 2>/dev/null || true)
  for mark in "${marks[@]}"; do
    if [[ -n "$mark" && "$text" == *"$mark"* ]]; then left+=("$pid: $(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null)"); break; fi
  done
done
(( ${#left[@]} == 0 )) || fail "left running: ${left[*]}"
for base in $(cat "$profile/peers"); do [[ ! -e "$base" ]] || fail "peer folder left: $base"; done
echo "demo_profile_test: ok"
