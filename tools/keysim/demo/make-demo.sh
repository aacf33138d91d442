#!/usr/bin/env bash
# Makes the demo preset's key material once; the results are committed beside this script and
# built into the simulator (they are demonstration fixtures, not secrets):
#   ca-rsa.der, ca-sm2.der              the two demo root certificates (self-signed)
#   {rsa,sm2}-{sign,enc}.key.der         the container key pairs (PKCS#8 DER)
#   {rsa,sm2}-{sign,enc}.der             their certificates, issued by the matching root
# Subjects carry Chinese common names: as UTF8String, and for the SM2 encryption certificate as
# BMPString. Run from anywhere: tools/keysim/demo/make-demo.sh
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# string_mask utf8only writes UTF8String; "default" (Printable, T61, BMP) makes Chinese text a
# BMPString.
cfg() {
  cat >"$work/$1.cnf" <<CNF
[req]
distinguished_name = dn
string_mask = $2
utf8 = yes
prompt = no
[dn]
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[sign]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
authorityKeyIdentifier = keyid
subjectKeyIdentifier = hash
[enc]
basicConstraints = CA:FALSE
keyUsage = critical, keyEncipherment, dataEncipherment, keyAgreement
authorityKeyIdentifier = keyid
subjectKeyIdentifier = hash
CNF
}
cfg utf8 utf8only
cfg bmp default

SM2ID=1234567812345678
days=7300

rsa_key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/$1.pem" 2>/dev/null; }
sm2_key() { openssl genpkey -algorithm SM2 -out "$work/$1.pem"; }

# The roots.
rsa_key ca-rsa
openssl req -new -x509 -config "$work/utf8.cnf" -extensions ca -key "$work/ca-rsa.pem" \
  -sha256 -days $days -set_serial 0x4B41525645 \
  -subj "/C=CN/O=Karvel 演示/CN=Karvel 演示 RSA 根证书" -out "$work/ca-rsa.crt"
sm2_key ca-sm2
openssl req -new -config "$work/utf8.cnf" -key "$work/ca-sm2.pem" -sm3 \
  -sigopt distid:$SM2ID -subj "/C=CN/O=Karvel 演示/CN=Karvel 演示 SM2 根证书" -out "$work/ca-sm2.csr"
openssl x509 -req -in "$work/ca-sm2.csr" -key "$work/ca-sm2.pem" -sm3 -sigopt distid:$SM2ID \
  -vfyopt distid:$SM2ID -extfile "$work/utf8.cnf" -extensions ca -days $days \
  -set_serial 0x4B41525646 -out "$work/ca-sm2.crt"

# issue ALG NAME CNF EXT SUBJECT SERIAL
issue() {
  local alg=$1 name=$2 conf=$3 ext=$4 subj=$5 serial=$6
  if [ "$alg" = rsa ]; then
    rsa_key "$name"
    openssl req -new -config "$work/$conf.cnf" -key "$work/$name.pem" -sha256 -subj "$subj" \
      -out "$work/$name.csr"
    openssl x509 -req -in "$work/$name.csr" -CA "$work/ca-rsa.crt" -CAkey "$work/ca-rsa.pem" \
      -sha256 -extfile "$work/$conf.cnf" -extensions "$ext" -days $days -set_serial "$serial" \
      -out "$work/$name.crt" 2>/dev/null
  else
    sm2_key "$name"
    openssl req -new -config "$work/$conf.cnf" -key "$work/$name.pem" -sm3 \
      -sigopt distid:$SM2ID -subj "$subj" -out "$work/$name.csr"
    openssl x509 -req -in "$work/$name.csr" -CA "$work/ca-sm2.crt" -CAkey "$work/ca-sm2.pem" \
      -sm3 -sigopt distid:$SM2ID -vfyopt distid:$SM2ID -extfile "$work/$conf.cnf" \
      -extensions "$ext" -days $days -set_serial "$serial" -out "$work/$name.crt" 2>/dev/null
  fi
}

issue rsa rsa-sign utf8 sign "/C=CN/O=Karvel 演示/CN=张三" 0x1001
issue rsa rsa-enc utf8 enc "/C=CN/O=Karvel 演示/CN=张三 (加密)" 0x1002
issue sm2 sm2-sign utf8 sign "/C=CN/O=Karvel 演示/CN=李四" 0x2001
issue sm2 sm2-enc bmp enc "/C=CN/O=Karvel Demo/CN=李四 (加密)" 0x2002

for c in ca-rsa ca-sm2 rsa-sign rsa-enc sm2-sign sm2-enc; do
  openssl x509 -in "$work/$c.crt" -outform DER -out "$c.der"
done
for k in rsa-sign rsa-enc sm2-sign sm2-enc; do
  openssl pkey -in "$work/$k.pem" -outform DER -out "$k.key.der"
done
echo "make-demo: done"
