#!/usr/bin/env bash
# Writes the seed corpora of the certificate, key and PKCS#12 readers with the
# openssl tool (small keys and few iterations keep the runs quick).
#   fuzz/tools/cert_seeds.sh [fuzz/corpus]
set -euo pipefail
out=$(realpath "${1:-$(dirname "$0")/../corpus}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p "$out/cert_file" "$out/key_file" "$out/pkcs12_file"

# A root, and a client certificate it signed for client authentication.
openssl req -x509 -newkey rsa:1024 -nodes -keyout root.key -out root.pem -days 3650 \
  -subj "/CN=Fuzz Root/O=Corvane/OU=Test" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout client.key -out client.csr \
  -subj "/emailAddress=unit@example.com/O=倉庫" 2>/dev/null
printf 'extendedKeyUsage=clientAuth\nsubjectAltName=email:unit@example.com\nbasicConstraints=CA:FALSE\n' > ext.cnf
openssl x509 -req -in client.csr -CA root.pem -CAkey root.key -CAcreateserial -out client.pem -days 365 \
  -extfile ext.cnf 2>/dev/null
openssl x509 -in root.pem -outform DER -out root.der
openssl x509 -in client.pem -outform DER -out client.der

seed() { # target name selector-byte file...
  local t=$1 n=$2 b=$3
  shift 3
  { printf "\\x$b"; cat "$@"; } > "$out/$t/$n"
}
seed cert_file root_pem 00 root.pem
seed cert_file root_der 01 root.der
seed cert_file client_crt 02 client.pem
seed cert_file client_cer 03 client.der
printf 'Bag Attributes\n    friendlyName: x\n' > lead.txt
seed cert_file text_before_block 00 lead.txt client.pem
seed cert_file two_blocks 02 root.pem client.pem
cat client.der root.der > trailing.der
seed cert_file der_with_trailing_bytes 01 trailing.der

openssl rsa -in root.key -traditional -out root_pkcs1.pem 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in root.key -outform DER -out root_pkcs8.der
openssl rsa -in root.key -traditional -outform DER -out root_pkcs1.der 2>/dev/null
openssl pkcs8 -topk8 -in client.key -passout pass:fuzz -iter 1 -out client_enc.pem
seed key_file rsa_pkcs8_pem 00 root.key
seed key_file rsa_pkcs1_pem 02 root_pkcs1.pem
seed key_file rsa_pkcs8_der 01 root_pkcs8.der
seed key_file rsa_pkcs1_der 01 root_pkcs1.der
seed key_file ec_pem 00 client.key
seed key_file encrypted_pem 00 client_enc.pem

p12() { # name password options...
  local n=$1 pass=$2
  shift 2
  openssl pkcs12 -export -inkey root.key -in root.pem -passout "pass:$pass" "$@" -out "$n.p12"
  { printf "\\x$(printf %02x ${#pass})%s" "$pass"; cat "$n.p12"; } > "$out/pkcs12_file/$n"
}
p12 key_and_cert fuzz -iter 1 -maciter
p12 empty_password "" -iter 1 -maciter
p12 plain_bags_no_mac fuzz -keypbe NONE -certpbe NONE -nomac
openssl pkcs12 -export -inkey client.key -in client.pem -certfile root.pem -passout pass:fuzz -iter 1 -maciter \
  -out chain.p12
{ printf '\x04fuzz'; cat chain.p12; } > "$out/pkcs12_file/client_chain"
openssl pkcs12 -export -nokeys -in root.pem -passout pass:fuzz -iter 1 -maciter -out certs_only.p12
{ printf '\x04fuzz'; cat certs_only.p12; } > "$out/pkcs12_file/certs_only"
if openssl pkcs12 -export -legacy -inkey root.key -in root.pem -passout pass:fuzz -out legacy.p12 2>/dev/null; then
  { printf '\x04fuzz'; cat legacy.p12; } > "$out/pkcs12_file/legacy_rc2"
fi
{ printf '\x05wrong'; cat key_and_cert.p12; } > "$out/pkcs12_file/wrong_password"
