#!/bin/sh
# Prints the minisign public key (standard Base64 of the two-line key file, 152 characters)
# of an Ed25519 PEM secret key, with the key id orvo-publish gives it: the first 8 bytes of
# the BLAKE2b-512 hash of the 32-byte public key.
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
openssl pkey -in "$1" -pubout -outform DER | tail -c 32 >"$dir/pk"
openssl dgst -blake2b512 -binary "$dir/pk" | head -c 8 >"$dir/id"
# minisign shows the key id last byte first.
hex=$(od -An -tx1 "$dir/id" | tr -d ' \n' | fold -w2 | tac | tr -d '\n' | tr a-f A-F)
line=$( (printf 'Ed'; cat "$dir/id" "$dir/pk") | base64 -w0)
printf 'untrusted comment: minisign public key: %s\n%s\n' "$hex" "$line" | base64 -w0
