#!/bin/sh
# Checks the factory credentials in DIR (made by make_factory_credentials.py) with
# openssl alone: the attestation chain (the PAA as the trust anchor, the PAI as the
# intermediate, the DAC as the leaf), each certificate's profile (subject with the
# vendor and product attributes, issuer, validity, extensions, key and signature
# algorithms), the certification declaration's signature and its exact content, and
# that each key file holds the key of its certificate. Exits 0 when all hold.
#   check_factory_credentials.sh DIR
set -eu
dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect WHAT EXPECTED ACTUAL
expect() {
    if [ "$2" != "$3" ]; then
        fail "$1"
        printf '  expected: %s\n  actual:   %s\n' "$2" "$3" >&2
    fi
}

for name in paa pai dac cd_signer; do
    openssl x509 -inform DER -in "$dir/${name}_cert.der" -out "$work/$name.pem"
done

# The chain, and that no certificate but the PAA anchors it.
expect "the DAC verifies up to the PAA" "$work/dac.pem: OK" \
    "$(openssl verify -x509_strict -CAfile "$work/paa.pem" -untrusted "$work/pai.pem" "$work/dac.pem" 2>&1)"
expect "the PAI verifies under the PAA" "$work/pai.pem: OK" \
    "$(openssl verify -x509_strict -CAfile "$work/paa.pem" "$work/pai.pem" 2>&1)"
if openssl verify -CAfile "$work/pai.pem" "$work/dac.pem" >/dev/null 2>&1; then
    fail "the PAI alone must not anchor the chain"
fi

# profile NAME SUBJECT ISSUER BASIC_CONSTRAINTS KEY_USAGE
profile() {
    pem=$work/$1.pem
    expect "$1 subject" "subject=$2" "$(openssl x509 -in "$pem" -noout -subject -nameopt oneline)"
    expect "$1 issuer" "issuer=$3" "$(openssl x509 -in "$pem" -noout -issuer -nameopt oneline)"
    expect "$1 validity" "notBefore=Jan  1 00:00:00 2025 GMT notAfter=Dec 31 23:59:59 9999 GMT" \
        "$(openssl x509 -in "$pem" -noout -startdate -enddate | tr '\n' ' ' | sed 's/ $//')"
    text=$(openssl x509 -in "$pem" -noout -text)
    expect "$1 version" "Version: 3 (0x2)" "$(echo "$text" | grep -o 'Version: 3 (0x2)')"
    expect "$1 signature algorithm" "ecdsa-with-SHA256" \
        "$(echo "$text" | sed -n 's/^ *Signature Algorithm: //p' | sort -u)"
    expect "$1 key" "id-ecPublicKey prime256v1" \
        "$(echo "$text" | sed -n 's/^ *Public Key Algorithm: //p; s/^ *ASN1 OID: //p' | tr '\n' ' ' | sed 's/ $//')"
    expect "$1 basic constraints" "$4" \
        "$(echo "$text" | sed -n '/X509v3 Basic Constraints/{N;s/\n */ /;s/^ *//;p}')"
    expect "$1 key usage" "$5" "$(echo "$text" | sed -n '/X509v3 Key Usage/{N;s/\n */ /;s/^ *//;p}')"
    ski=$(echo "$text" | sed -n '/X509v3 Subject Key Identifier/{n;s/^ *//;p}')
    [ ${#ski} -eq 59 ] || fail "$1 has no 20-byte subject key identifier"
    eval "${1}_ski=\$ski"
    eval "${1}_aki=\$(echo \"\$text\" | sed -n '/X509v3 Authority Key Identifier/{n;s/^ *//;s/^keyid://;p}')"
}
vid=1.3.6.1.4.1.37244.2.1
pid=1.3.6.1.4.1.37244.2.2
profile paa "CN = Kovalume Test PAA, $vid = FFF1" "CN = Kovalume Test PAA, $vid = FFF1" \
    "X509v3 Basic Constraints: critical CA:TRUE, pathlen:1" "X509v3 Key Usage: critical Certificate Sign, CRL Sign"
profile pai "CN = Kovalume Test PAI, $vid = FFF1, $pid = 8001" "CN = Kovalume Test PAA, $vid = FFF1" \
    "X509v3 Basic Constraints: critical CA:TRUE, pathlen:0" "X509v3 Key Usage: critical Certificate Sign, CRL Sign"
profile dac "CN = Kovalume Test DAC, $vid = FFF1, $pid = 8001" "CN = Kovalume Test PAI, $vid = FFF1, $pid = 8001" \
    "X509v3 Basic Constraints: critical CA:FALSE" "X509v3 Key Usage: critical Digital Signature"
profile cd_signer "CN = Kovalume Test CD Signer" "CN = Kovalume Test CD Signer" \
    "X509v3 Basic Constraints: critical CA:FALSE" "X509v3 Key Usage: critical Digital Signature"
# shellcheck disable=SC2154  # set by profile
{
    expect "the PAA names its own key as its authority" "$paa_ski" "$paa_aki"
    expect "the PAI names the PAA's key as its authority" "$paa_ski" "$pai_aki"
    expect "the DAC names the PAI's key as its authority" "$pai_ski" "$dac_aki"
}

# Each key file holds its certificate's key; the DAC's raw scalar is its key too.
for name in paa pai dac cd_signer; do
    expect "$name key matches its certificate" "$(openssl x509 -in "$work/$name.pem" -noout -pubkey)" \
        "$(openssl pkey -in "$dir/${name}_key.pem" -pubout)"
done
# The SEC1 form of a P-256 key holds its scalar in 32 bytes from byte 7 on.
openssl ec -in "$dir/dac_key.pem" -outform DER -out "$work/dac_key.der" 2>/dev/null
expect "the DAC's key in its SEC1 form" "30770201010420" "$(head -c 7 "$work/dac_key.der" | od -An -tx1 -v | tr -d ' \n')"
expect "the DAC's scalar is its key" "$(tail -c +8 "$work/dac_key.der" | head -c 32 | od -An -tx1 -v | tr -d ' \n')" \
    "$(od -An -tx1 -v "$dir/dac_key.bin" | tr -d ' \n')"

# The declaration: CMS SignedData signed by the test signer (named by its key identifier,
# its certificate not carried), over the TLV of the certification elements.
if openssl cms -verify -inform DER -in "$dir/cd.der" -binary -certfile "$work/cd_signer.pem" \
    -CAfile "$work/cd_signer.pem" -purpose any -out "$work/cd_content.bin" 2>"$work/cms.log"; then
    # format 1, vendor FFF1, products [8001], device type 0100, certificate id,
    # security level 0, security information 0, version 1, certification type 0.
    id_hex=$(printf 'KVX-TEST-CD-0000001' | od -An -tx1 -v | tr -d ' \n')
    expect "the declaration's content" \
        "$(printf '%s' 15 240001 2501f1ff 3602 050180 18 25030001 2c0413 "$id_hex" 240500 240600 240701 240800 18)" \
        "$(od -An -tx1 -v "$work/cd_content.bin" | tr -d ' \n')"
else
    fail "the declaration's signature does not verify: $(cat "$work/cms.log")"
fi
structure=$(openssl cms -cmsout -print -inform DER -in "$dir/cd.der")
for line in "contentType: pkcs7-signedData (1.2.840.113549.1.7.2)" "version: 3" \
    "algorithm: sha256 (2.16.840.1.101.3.4.2.1)" "eContentType: pkcs7-data (1.2.840.113549.1.7.1)" \
    "d.subjectKeyIdentifier:" "algorithm: ecdsa-with-SHA256 (1.2.840.10045.4.3.2)"; do
    echo "$structure" | grep -qF "$line" || fail "the declaration lacks \"$line\""
done
for absent in certificates signedAttrs; do
    echo "$structure" | grep -A1 "^ *$absent:" | grep -q '<ABSENT>' || fail "the declaration carries $absent"
done
[ "$(wc -c <"$dir/cd.der")" -le 512 ] || fail "the declaration does not fit the Initialization frame"

# The setup data's shapes (the verifier's value is checked against the passcode by the
# providers' tests, computed apart from the generator).
expect "iterations" "e8030000" "$(od -An -tx1 -v "$dir/spake2p_iterations.bin" | tr -d ' \n')"
salt_length=$(wc -c <"$dir/spake2p_salt.bin")
[ "$salt_length" -ge 16 ] && [ "$salt_length" -le 32 ] || fail "a salt of $salt_length bytes"
[ "$(wc -c <"$dir/spake2p_verifier.bin")" -eq 97 ] || fail "the verifier is not 97 bytes"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "factory credentials: all checks hold"
