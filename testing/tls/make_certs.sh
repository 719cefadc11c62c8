#!/usr/bin/env bash
# Makes the test certificates in OUT_DIR: a test root CA (ca.pem, and ca.der
# for the Windows store) and server leaves with their keys:
#   valid       localhost and 127.0.0.1, issued by the root
#   expired     the same names, valid only from 2020-01-01 to 2021-01-01
#   wrong_name  other.invalid only, issued by the root
#   unknown_ca  localhost and 127.0.0.1, self-signed (no known authority)
# Usage: make_certs.sh OUT_DIR
set -euo pipefail
out=${1:?usage: make_certs.sh OUT_DIR}
mkdir -p "$out"
cd "$out"
rm -rf ca_db && mkdir ca_db
: > ca_db/index.txt
# Random serial numbers: a root made anew must not pass for an older one.
openssl rand -hex 8 > ca_db/serial

cat > openssl.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
dir = ca_db
database = $dir/index.txt
serial = $dir/serial
new_certs_dir = $dir
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
[any_name]
commonName = supplied
[req]
distinguished_name = req_dn
prompt = no
[req_dn]
CN = unused
[root_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[localhost_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
authorityKeyIdentifier = keyid
[other_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.invalid
authorityKeyIdentifier = keyid
CNF

ca() { openssl ca -batch -config openssl.cnf -notext "$@" 2>/dev/null; }
key_and_request() {  # NAME COMMON_NAME
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" \
    -subj "/CN=$2" -config openssl.cnf -out "$1.csr" 2>/dev/null
}

# Fixed dates keep every certificate but the expired one valid whatever the
# time zone or small clock differences.
key_and_request ca "Kesto Test Root CA"
ca -selfsign -keyfile ca.key -in ca.csr -out ca.pem -extensions root_ext \
  -extfile openssl.cnf -startdate 20190101000000Z -enddate 20491231235959Z
openssl x509 -in ca.pem -outform DER -out ca.der

leaf() {  # NAME COMMON_NAME EXTENSIONS START END
  key_and_request "$1" "$2"
  ca -cert ca.pem -keyfile ca.key -in "$1.csr" -out "$1.pem" \
    -extensions "$3" -extfile openssl.cnf -startdate "$4" -enddate "$5"
}
leaf valid localhost localhost_ext 20240101000000Z 20491231235959Z
leaf expired localhost localhost_ext 20200101000000Z 20210101000000Z
leaf wrong_name other.invalid other_ext 20240101000000Z 20491231235959Z

openssl req -x509 -newkey rsa:2048 -nodes -keyout unknown_ca.key \
  -subj "/CN=localhost" -days 3650 -out unknown_ca.pem \
  -addext "subjectAltName = DNS:localhost, IP:127.0.0.1" \
  -addext "extendedKeyUsage = serverAuth" 2>/dev/null
rm -f ./*.csr
