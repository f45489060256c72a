// The attestation credentials: certificates from key storage, the certification
// declaration kept once, signing through the provider, and the factory's key, which
// signs for the factory's device attestation certificate.
#include <cstring>

#include "matter_testing/certificate_check.h"
#include "matter_testing/factory_records.h"
#include "providers/kvx_providers.h"
#include "providers_test_support.h"

namespace {

using namespace chip;
using chip::Credentials::KVX::GetDeviceAttestationCredentialsProvider;
using providerstest::Bytes;
using providerstest::put;
using providerstest::run;

constexpr VexoHalCryptoKeyType kAttestation = VexoHalCryptoKeyTypeMatterAttestation;

TEST(DacProvider, CertificatesComeFromTheirRecords) {
    EXPECT_SIM_OK(run([] {
        const Bytes dac = cryptotest::counting(420, 3);
        const Bytes pai = cryptotest::counting(380, 9);
        // Only the certificate records exist at first; key record 0 is added later.
        put(kAttestation, 1, dac);
        put(kAttestation, 2, pai);
        auto* provider = GetDeviceAttestationCredentialsProvider();
        uint8_t buffer[600];
        MutableByteSpan span(buffer);
        EXPECT_EQ(provider->GetDeviceAttestationCert(span), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(span.data(), span.data() + span.size()), dac);
        // Each call gets a fresh 600-byte span, because the previous call shrank it.
        span = MutableByteSpan(buffer);
        EXPECT_EQ(provider->GetProductAttestationIntermediateCert(span), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(span.data(), span.data() + span.size()), pai);
        span = MutableByteSpan(buffer);
        EXPECT_EQ(provider->GetFirmwareInformation(span), CHIP_NO_ERROR);
        EXPECT_EQ(span.size(), 0u);
        uint8_t signature[64];
        MutableByteSpan out(signature);
        const uint8_t message[] = {9, 9};
        // No key record exists yet, so signing fails with not-found (0xA0).
        EXPECT_EQ(provider->SignWithDeviceAttestationKey(ByteSpan(message), out).AsInteger(), 0xA0u);
        // Flag 1 sets the wrap bit, so the signer passes the key to the engine in wrapped mode.
        put(kAttestation, 0, cryptotest::counting(32, 1), 1);
        EXPECT_EQ(provider->SignWithDeviceAttestationKey(ByteSpan(message), out), CHIP_NO_ERROR);
        // r and s, 32 bytes each.
        EXPECT_EQ(out.size(), 64u);
    }));
}

TEST(DacProvider, TheFirstNonEmptyDeclarationIsKept) {
    EXPECT_SIM_OK(run([] {
        // A local provider, so the declaration starts unset, apart from the shared instance.
        Credentials::KVX::KVXDACProvider provider;
        uint8_t buffer[790];
        MutableByteSpan span(buffer);
        // Nothing is set yet, so the getter gives cert-not-found (0x53).
        EXPECT_EQ(provider.GetCertificationDeclaration(span).AsInteger(), 0x53u);
        const Bytes first = cryptotest::counting(300, 1);
        const Bytes second = cryptotest::counting(200, 100);
        const uint8_t none = 0;
        // An empty declaration is ignored, so the getter still fails.
        provider.SetCertificationDeclaration(&none, 0);
        span = MutableByteSpan(buffer);
        EXPECT_EQ(provider.GetCertificationDeclaration(span).AsInteger(), 0x53u);
        provider.SetCertificationDeclaration(first.data(), first.size());
        // Ignored, because the first declaration is kept.
        provider.SetCertificationDeclaration(second.data(), second.size());
        span = MutableByteSpan(buffer);
        EXPECT_EQ(provider.GetCertificationDeclaration(span), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(span.data(), span.data() + span.size()), first);
        memset(buffer, 0xEE, sizeof(buffer));
        // 299 bytes of room for a 300-byte declaration gives buffer-too-small (0x19). The
        // unchanged 0xEE shows nothing was written.
        MutableByteSpan small(buffer, 299);
        EXPECT_EQ(provider.GetCertificationDeclaration(small).AsInteger(), 0x19u);
        EXPECT_EQ(buffer[0], 0xEE);
    }));
}

TEST(DacProvider, TheFactoryKeySignsForTheFactoryCertificate) {
    EXPECT_SIM_OK(run([] {
        // As the factory writes them: the key wrapped by the crypto engine.
        matter_testing::WriteFactoryRecords();
        // The files the factory records were made from, for comparison.
        const matter_testing::FactoryFiles files = matter_testing::FactoryCredentials();
        auto* provider = GetDeviceAttestationCredentialsProvider();
        uint8_t buffer[600];
        MutableByteSpan span(buffer);
        ASSERT_EQ(provider->GetDeviceAttestationCert(span), CHIP_NO_ERROR);
        const Bytes dac(span.data(), span.data() + span.size());
        EXPECT_EQ(dac, Bytes(files.dac_cert.begin(), files.dac_cert.end()));
        span = MutableByteSpan(buffer);
        ASSERT_EQ(provider->GetProductAttestationIntermediateCert(span), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(span.data(), span.data() + span.size()), Bytes(files.pai_cert.begin(), files.pai_cert.end()));

        const Bytes message = cryptotest::counting(150, 0x21);
        uint8_t signature[64];
        MutableByteSpan out(signature);
        ASSERT_EQ(provider->SignWithDeviceAttestationKey(ByteSpan(message.data(), message.size()), out), CHIP_NO_ERROR);
        ASSERT_EQ(out.size(), 64u);
        using matter_testing::SignedWithCertificateKey;
        const ByteSpan signed_message(message.data(), message.size());
        // Checks the signature against the public key inside the DAC.
        EXPECT_TRUE(SignedWithCertificateKey(files.dac_cert, signed_message, ByteSpan(signature)));
        // Not a signature of another message, nor one the PAI's key made.
        const Bytes other = cryptotest::counting(150, 0x22);
        EXPECT_FALSE(SignedWithCertificateKey(files.dac_cert, ByteSpan(other.data(), other.size()), ByteSpan(signature)));
        // The PAI's key must not accept the signature either, so only the DAC's key matches it.
        EXPECT_FALSE(SignedWithCertificateKey(files.pai_cert, signed_message, ByteSpan(signature)));
    }));
}

TEST(DacProvider, ANullDeclarationStopsTheSystem) {
    // A null buffer halts at the check even with a non-zero size.
    EXPECT_SIM_HALTED(run([] { GetDeviceAttestationCredentialsProvider()->SetCertificationDeclaration(nullptr, 4); }),
                      "vexo_check failed");
}

}  // namespace
