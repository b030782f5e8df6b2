#!/usr/bin/env bash
# Runs an example that signs with SM2 as a newcomer would, and has openssl check the signature that it prints.
set -euo pipefail

root=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'cat "$work/screen"; rm -rf "$work"' EXIT

"$root/scripts/with-key" --pin 246810 -- "$1" 246810 2>"$work/screen" | tr -d '\r' >"$work/output"
grep -q 'Amount: 1,250.00' "$work/screen"

printed() { sed -n "s/^$1: //p" "$work/output"; }
# der FILE LINE...
der() { printf '%s\n' 'asn1=SEQUENCE:top' '[top]' "${@:2}" | openssl asn1parse -genconf /dev/stdin -noout -out "$1"; }

signature=$(printed signature)
der "$work/signature" "r=INTEGER:0x${signature:0:64}" "s=INTEGER:0x${signature:64}"
der "$work/key" 'algorithm=SEQUENCE:sm2' "point=FORMAT:HEX,BITSTRING:$(printed 'public key')" \
    '[sm2]' 'type=OID:id-ecPublicKey' 'curve=OID:SM2'
printf %s "$(printed message)" >"$work/message"
openssl pkeyutl -verify -pubin -keyform DER -inkey "$work/key" -rawin -digest sm3 -pkeyopt distid:1234567812345678 \
    -in "$work/message" -sigfile "$work/signature"
