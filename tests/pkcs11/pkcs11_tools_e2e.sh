#!/usr/bin/env bash
# The PKCS#11 module used by the stock tools (pkcs11-tool, p11tool, openssl with the pkcs11
# engine) against the simulated family-2 demo key, served by quirno-keysim in a process of its
# own.
#
# usage: pkcs11_tools_e2e.sh MODULE KEYSIM DEMO_DIR [PRELOAD]
#   MODULE    the built libkarvel-pkcs11.so
#   KEYSIM    the quirno-keysim program
#   DEMO_DIR  the demo key's certificates (DER), to compare with what the module reads
#   PRELOAD   the sanitizer runtime when the module is a sanitized build: the stock tools are
#             not, so the runtime has to be loaded first into each of them
set -euo pipefail

module=$(realpath "$1")
keysim=$(realpath "$2")
demo=$(realpath "$3")
preload=${4:-}

for tool in pkcs11-tool p11tool openssl xxd; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps)"
    exit 77
  fi
done
engine=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"/\1/p')/pkcs11.so
if [ ! -e "$engine" ]; then
  echo "SKIP: the openssl pkcs11 engine is not installed (scripts/install-deps)"
  exit 77
fi

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The simulator, with the demo key; it prints "ready" once the node exists.
mkdir dev locks
"$keysim" --dir "$work/dev" sg0=mass2,demo >sim.out 2>sim.err &
sim_pid=$!
for _ in $(seq 300); do
  grep -q '^ready$' sim.out && break
  kill -0 "$sim_pid" 2>/dev/null || fail "the simulator stopped: $(cat sim.err)"
  sleep 0.1
done
grep -q '^ready$' sim.out || fail "the simulator did not get ready: $(cat sim.err)"

export QUIRNO_DEV_DIR=$work/dev QUIRNO_LOCK_DIR=$work/locks
# A stock tool with the module loaded (and, for a sanitized module, the runtime first; leaks of
# the tools themselves are not ours to report).
run() {
  if [ -n "$preload" ]; then
    env LD_PRELOAD="$preload" ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}" "$@"
  else
    "$@"
  fi
}
p11() { run pkcs11-tool --module "$module" "$@"; }
pin=12345678

# The token.
p11 -L >list.txt 2>&1 || fail "pkcs11-tool -L: $(cat list.txt)"
grep -q 'token label *: Default$' list.txt || fail "no token \"Default\": $(cat list.txt)"
run p11tool --provider "$module" --list-tokens >tokens.txt 2>&1 || fail "p11tool: $(cat tokens.txt)"
grep -q 'Label: Default$' tokens.txt || fail "p11tool shows no token Default: $(cat tokens.txt)"

# Certificates read through the module are the key's.
for pair in RSA-2048/sign:rsa-sign RSA-2048/enc:rsa-enc RSA-2048/ca:ca-rsa \
            SM2/sign:sm2-sign SM2/enc:sm2-enc SM2/ca:ca-sm2; do
  label=${pair%%:*}
  file=${pair##*:}
  rm -f cert.der
  p11 --read-object --type cert --label "$label" -o cert.der >/dev/null 2>&1 || fail "reading $label"
  cmp -s cert.der "$demo/$file.der" || fail "certificate $label differs from the key's"
done
for name in rsa-sign rsa-enc sm2-sign; do
  openssl x509 -inform DER -in "$demo/$name.der" -pubkey -noout >"$name.pub"
done

# pkcs11-tool picks keys by CKA_ID (shared by a pair and its certificate).
p11 -O >objects.txt 2>/dev/null
id_of() { awk -v l="$1" '$1 == "label:" { hit = ($2 == l) } hit && $1 == "ID:" { print $2; exit }' objects.txt; }
rsa_sign=$(id_of RSA-2048/sign)
rsa_enc=$(id_of RSA-2048/enc)
sm2_sign=$(id_of SM2/sign)
[ -n "$rsa_sign" ] && [ -n "$rsa_enc" ] && [ -n "$sm2_sign" ] || fail "key IDs missing: $(cat objects.txt)"

printf 'Karvel PKCS#11 end to end\n' >data.txt

# SHA256-RSA-PKCS.
p11 --login --pin "$pin" --sign -m SHA256-RSA-PKCS --id "$rsa_sign" -i data.txt -o rsa.sig >log.txt 2>&1 ||
  fail "RSA signing: $(cat log.txt)"
openssl dgst -sha256 -verify rsa-sign.pub -signature rsa.sig data.txt >/dev/null || fail "RSA signature does not verify"

# SM2 over the data with the default signer ID: r || s, turned into DER for openssl.
p11 --login --pin "$pin" --sign -m 0x80008100 --id "$sm2_sign" -i data.txt -o sm2.raw >log.txt 2>&1 ||
  fail "SM2 signing: $(cat log.txt)"
[ "$(stat -c %s sm2.raw)" = 64 ] || fail "SM2 signature is not 64 bytes"
printf 'asn1=SEQUENCE:sig\n[sig]\nr=INTEGER:0x%s\ns=INTEGER:0x%s\n' \
  "$(head -c 32 sm2.raw | xxd -p -c 64)" "$(tail -c 32 sm2.raw | xxd -p -c 64)" >sig.cnf
openssl asn1parse -genconf sig.cnf -out sm2.der -noout
openssl dgst -sm3 -sigopt distid:1234567812345678 -verify sm2-sign.pub -signature sm2.der data.txt >/dev/null ||
  fail "SM2 signature does not verify"

# RSA-PKCS decryption of what openssl encrypted to the encryption certificate.
printf 'a session key, say\n' >secret.txt
openssl pkeyutl -encrypt -pubin -inkey rsa-enc.pub -in secret.txt -out secret.enc
p11 --login --pin "$pin" --decrypt -m RSA-PKCS --id "$rsa_enc" -i secret.enc -o secret.out >log.txt 2>&1 ||
  fail "RSA decryption: $(cat log.txt)"
cmp -s secret.txt secret.out || fail "decryption gave other bytes"

# openssl's pkcs11 engine, configured by a file naming the module, signs with a pkcs11: URI.
cat >openssl.cnf <<EOF
openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
pkcs11 = pkcs11_section
[pkcs11_section]
engine_id = pkcs11
dynamic_path = $engine
MODULE_PATH = $module
init = 0
EOF
openssl dgst -sha256 -binary data.txt >digest.bin
OPENSSL_CONF=$work/openssl.cnf run openssl pkeyutl -engine pkcs11 -keyform engine -sign \
  -inkey "pkcs11:token=Default;object=RSA-2048%2Fsign;type=private;pin-value=$pin" \
  -pkeyopt digest:sha256 -in digest.bin -out engine.sig >log.txt 2>&1 || fail "engine signing: $(cat log.txt)"
openssl dgst -sha256 -verify rsa-sign.pub -signature engine.sig data.txt >/dev/null ||
  fail "the engine's signature does not verify"

# A wrong PIN: CKR_PIN_INCORRECT, and the token tells the tries left dropped; the right PIN
# brings them back.
count_low() {
  p11 -L >list.txt 2>/dev/null || fail "pkcs11-tool -L: $(cat list.txt)"
  grep 'token flags' list.txt | grep -q 'user PIN count low'
}
if count_low; then fail "PIN count low before any wrong PIN"; fi
if p11 --login --pin 00000000 -O >log.txt 2>&1; then fail "a wrong PIN logged in"; fi
grep -q CKR_PIN_INCORRECT log.txt || fail "a wrong PIN: $(cat log.txt)"
count_low || fail "the tries left did not drop"
p11 --login --pin "$pin" -O >/dev/null 2>&1 || fail "the right PIN after a wrong one"
if count_low; then fail "the tries left were not restored"; fi

echo "PASS"
