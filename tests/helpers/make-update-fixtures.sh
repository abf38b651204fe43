#!/bin/sh
# Makes the updater tests' keys, signatures and TLS certificates with the system's own tools, so the
# tests check our verifier against what minisign and openssl really produce.
# Usage: make-update-fixtures.sh <output folder>
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# Two minisign key pairs without passwords; "trusted" is the one the tests build in.
minisign -G -W -p trusted.pub -s trusted.key </dev/null >/dev/null
minisign -G -W -p foreign.pub -s foreign.key </dev/null >/dev/null

# The message: a few kilobytes of varied bytes.
i=0
: >message.bin
while [ $i -lt 64 ]; do
  printf 'Glimmora update archive block %03d \001\002\377\n' "$i" >>message.bin
  i=$((i + 1))
done

for key in trusted foreign; do
  minisign -S -l -s $key.key -m message.bin -x $key-legacy.minisig -t "release 2.0" </dev/null >/dev/null
  minisign -S -s $key.key -m message.bin -x $key-prehashed.minisig -t "release 2.0" </dev/null >/dev/null
done

# A certificate for the loopback feed server, and a second one that nothing trusts.
for name in server untrusted; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout $name-key.pem -out $name-cert.pem 2>/dev/null
done

# Keys that sign bundles' manifests: the one the tests trust and a stranger's.
openssl genpkey -algorithm ed25519 -out bundle-key.pem 2>/dev/null
openssl genpkey -algorithm ed25519 -out foreign-bundle-key.pem 2>/dev/null

touch stamp
