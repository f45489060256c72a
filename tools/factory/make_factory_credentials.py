#!/usr/bin/env python3
"""Makes the test factory credentials of the simulated device's Matter node.

Everything here is the project's own test material: a product attestation authority
(PAA) of our own, a product attestation intermediate (PAI) and a device attestation
certificate (DAC) for vendor 0xFFF1 and product 0x8001 with Matter's attestation
certificate profiles, a certification declaration (CD) signed with our own test signing
key, and the SPAKE2+ verifier of a setup passcode. Every key is made afresh on each run;
the files in the output directory are one run's output, committed, and the build turns
them into the key storage records the simulation provisions.

Files written (DER certificates, PEM keys, raw record bytes):

  paa_cert.der  paa_key.pem        the PAA, self-signed
  pai_cert.der  pai_key.pem        the PAI, issued by the PAA
  dac_cert.der  dac_key.pem        the DAC, issued by the PAI
  dac_key.bin                      the DAC's private key as its 32-byte scalar
  cd_signer_cert.der  cd_signer_key.pem   the signer of certification declarations
  cd.der                           the CD: CMS SignedData over the TLV-encoded declaration
  spake2p_salt.bin                 the PBKDF2 salt
  spake2p_iterations.bin           the PBKDF2 iteration count, 32-bit little-endian
  spake2p_verifier.bin             W0 (32 bytes) || L (65 bytes, uncompressed point)

Needs Python 3 with the cryptography package (Debian: python3-cryptography).
"""

import argparse
import datetime
import hashlib
import os
import pathlib
import struct
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.x509.oid import NameOID

VENDOR_ID = 0xFFF1
PRODUCT_ID = 0x8001
DEVICE_TYPE_ON_OFF_LIGHT = 0x0100
CERTIFICATE_ID = "KVX-TEST-CD-0000001"
PASSCODE = 20202021
ITERATIONS = 1000
SALT_LENGTH = 32

# Matter's subject attributes: vendor id and product id, each four upper-case hex digits.
OID_MATTER_VID = x509.ObjectIdentifier("1.3.6.1.4.1.37244.2.1")
OID_MATTER_PID = x509.ObjectIdentifier("1.3.6.1.4.1.37244.2.2")

# Certificates are valid from this day on, with no well-defined expiry (RFC 5280 4.1.2.5).
NOT_BEFORE = datetime.datetime(2025, 1, 1, 0, 0, 0)
NOT_AFTER = datetime.datetime(9999, 12, 31, 23, 59, 59)

# The order of the P-256 group.
P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def hex4(value):
    return "%04X" % value


def name(common_name, vid=None, pid=None):
    attributes = [x509.NameAttribute(NameOID.COMMON_NAME, common_name)]
    if vid is not None:
        attributes.append(x509.NameAttribute(OID_MATTER_VID, hex4(vid)))
    if pid is not None:
        attributes.append(x509.NameAttribute(OID_MATTER_PID, hex4(pid)))
    return x509.Name(attributes)


def certificate(subject, key, issuer, issuer_key, ca, path_length=None, issuer_cert=None):
    """A certificate of Matter's attestation profile: v3, ECDSA with SHA-256 on P-256."""
    public = key.public_key()
    ski = x509.SubjectKeyIdentifier.from_public_key(public)
    if issuer_cert is None:
        aki = x509.AuthorityKeyIdentifier(ski.digest, None, None)
    else:
        issuer_ski = issuer_cert.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value
        aki = x509.AuthorityKeyIdentifier.from_issuer_subject_key_identifier(issuer_ski)
    if ca:
        usage = x509.KeyUsage(digital_signature=False, content_commitment=False, key_encipherment=False,
                              data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
                              encipher_only=False, decipher_only=False)
    else:
        usage = x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                              data_encipherment=False, key_agreement=False, key_cert_sign=False, crl_sign=False,
                              encipher_only=False, decipher_only=False)
    builder = (x509.CertificateBuilder()
               .subject_name(subject)
               .issuer_name(issuer)
               .public_key(public)
               .serial_number(x509.random_serial_number())
               .not_valid_before(NOT_BEFORE)
               .not_valid_after(NOT_AFTER)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=path_length if ca else None), critical=True)
               .add_extension(usage, critical=True)
               .add_extension(ski, critical=False)
               .add_extension(aki, critical=False))
    return builder.sign(issuer_key, hashes.SHA256())


# ---- DER, as much as the CMS envelope needs

def der(tag, content):
    length = len(content)
    if length < 0x80:
        head = bytes([length])
    else:
        octets = length.to_bytes((length.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(octets)]) + octets
    return bytes([tag]) + head + content


def der_sequence(*items):
    return der(0x30, b"".join(items))


def der_set(*items):
    return der(0x31, b"".join(sorted(items)))


def der_integer(value):
    return der(0x02, value.to_bytes(value.bit_length() // 8 + 1, "big"))


def der_oid(dotted):
    parts = [int(p) for p in dotted.split(".")]
    body = bytes([40 * parts[0] + parts[1]])
    for part in parts[2:]:
        chunk = [part & 0x7F]
        part >>= 7
        while part:
            chunk.append(0x80 | (part & 0x7F))
            part >>= 7
        body += bytes(reversed(chunk))
    return der(0x06, body)


OID_SIGNED_DATA = "1.2.840.113549.1.7.2"
OID_DATA = "1.2.840.113549.1.7.1"
OID_SHA256 = "2.16.840.1.101.3.4.2.1"
OID_ECDSA_WITH_SHA256 = "1.2.840.10045.4.3.2"


def signed_data(content, signer_key, signer_cert):
    """CMS SignedData (RFC 5652) in a ContentInfo: version 3, SHA-256, the content as
    id-data, one signer named by its subject key identifier, no signed attributes (the
    signature covers the content itself) and no certificates."""
    ski = signer_cert.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest
    signature = signer_key.sign(content, ec.ECDSA(hashes.SHA256()))
    sha256 = der_sequence(der_oid(OID_SHA256))
    signer_info = der_sequence(
        der_integer(3),
        der(0x80, ski),  # sid: [0] subjectKeyIdentifier
        sha256,
        der_sequence(der_oid(OID_ECDSA_WITH_SHA256)),
        der(0x04, signature))
    signed = der_sequence(
        der_integer(3),
        der_set(sha256),
        der_sequence(der_oid(OID_DATA), der(0xA0, der(0x04, content))),
        der_set(signer_info))
    return der_sequence(der_oid(OID_SIGNED_DATA), der(0xA0, signed))


# ---- Matter TLV, as much as the declaration needs

def tlv_uint(tag, value):
    """An unsigned integer under a context tag, in its smallest width."""
    for element_type, width in ((0x04, 1), (0x05, 2), (0x06, 4), (0x07, 8)):
        if value < 1 << (8 * width):
            return bytes([0x20 | element_type, tag]) + value.to_bytes(width, "little")
    raise ValueError(value)


def tlv_anonymous_uint16(value):
    return bytes([0x05]) + value.to_bytes(2, "little")


def tlv_utf8(tag, text):
    data = text.encode("utf-8")
    assert len(data) < 256
    return bytes([0x20 | 0x0C, tag, len(data)]) + data


def declaration_tlv():
    """The certification elements: an anonymous structure with its fields in tag order."""
    assert len(CERTIFICATE_ID) == 19
    return (b"\x15"
            + tlv_uint(0, 1)                                   # format version
            + tlv_uint(1, VENDOR_ID)                           # vendor id
            + bytes([0x36, 2]) + tlv_anonymous_uint16(PRODUCT_ID) + b"\x18"  # product ids
            + tlv_uint(3, DEVICE_TYPE_ON_OFF_LIGHT)            # device type id
            + tlv_utf8(4, CERTIFICATE_ID)                      # certificate id
            + tlv_uint(5, 0)                                   # security level
            + tlv_uint(6, 0)                                   # security information
            + tlv_uint(7, 1)                                   # version number
            + tlv_uint(8, 0)                                   # certification type: development and test
            + b"\x18")


# ---- SPAKE2+

def spake2p_verifier(passcode, salt, iterations):
    """W0 || L: w0s || w1s = PBKDF2-HMAC-SHA256(passcode as 4 bytes little-endian, salt,
    iterations, 80 bytes); w0 = w0s mod n, w1 = w1s mod n, L = w1 * G."""
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=80, salt=salt, iterations=iterations)
    ws = kdf.derive(struct.pack("<I", passcode))
    w0 = int.from_bytes(ws[:40], "big") % P256_ORDER
    w1 = int.from_bytes(ws[40:], "big") % P256_ORDER
    if w1 == 0:
        raise ValueError("w1 is zero: choose another salt")
    point = ec.derive_private_key(w1, ec.SECP256R1()).public_key()
    l_bytes = point.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    return w0.to_bytes(32, "big") + l_bytes


# ---- Output

def key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def cert_der(cert):
    return cert.public_bytes(serialization.Encoding.DER)


def main():
    default_out = pathlib.Path(__file__).resolve().parents[2] / "sim" / "matter" / "testing" / "factory"
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=pathlib.Path, default=default_out,
                        help="output directory (default: sim/matter/testing/factory of this tree)")
    args = parser.parse_args()

    paa_key = ec.generate_private_key(ec.SECP256R1())
    paa_name = name("Kovalume Test PAA", vid=VENDOR_ID)
    paa = certificate(paa_name, paa_key, paa_name, paa_key, ca=True, path_length=1)

    pai_key = ec.generate_private_key(ec.SECP256R1())
    pai = certificate(name("Kovalume Test PAI", vid=VENDOR_ID, pid=PRODUCT_ID), pai_key, paa.subject, paa_key,
                      ca=True, path_length=0, issuer_cert=paa)

    dac_key = ec.generate_private_key(ec.SECP256R1())
    dac = certificate(name("Kovalume Test DAC", vid=VENDOR_ID, pid=PRODUCT_ID), dac_key, pai.subject, pai_key,
                      ca=False, issuer_cert=pai)

    cd_key = ec.generate_private_key(ec.SECP256R1())
    cd_name = name("Kovalume Test CD Signer")
    cd_signer = certificate(cd_name, cd_key, cd_name, cd_key, ca=False)
    cd = signed_data(declaration_tlv(), cd_key, cd_signer)
    assert len(cd) <= 512, "the declaration must fit the Initialization frame"

    salt = os.urandom(SALT_LENGTH)
    verifier = spake2p_verifier(PASSCODE, salt, ITERATIONS)

    files = {
        "paa_cert.der": cert_der(paa),
        "paa_key.pem": key_pem(paa_key),
        "pai_cert.der": cert_der(pai),
        "pai_key.pem": key_pem(pai_key),
        "dac_cert.der": cert_der(dac),
        "dac_key.pem": key_pem(dac_key),
        "dac_key.bin": dac_key.private_numbers().private_value.to_bytes(32, "big"),
        "cd_signer_cert.der": cert_der(cd_signer),
        "cd_signer_key.pem": key_pem(cd_key),
        "cd.der": cd,
        "spake2p_salt.bin": salt,
        "spake2p_iterations.bin": struct.pack("<I", ITERATIONS),
        "spake2p_verifier.bin": verifier,
    }
    args.out.mkdir(parents=True, exist_ok=True)
    for file_name, data in files.items():
        (args.out / file_name).write_bytes(data)
    for file_name in sorted(files):
        print("%-24s %4d bytes  sha256 %s" % (file_name, len(files[file_name]),
                                               hashlib.sha256(files[file_name]).hexdigest()[:16]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
