// The device's own onboarding codes, from its providers.
#include "matter/core/logging.h"
#include "matter/platform/providers.h"
#include "matter/setup/payload.h"

namespace chip {

// Fills a payload from the commissionable-data and device-instance providers. If either provider
// is missing it returns INCORRECT_STATE before the payload is touched.
CHIP_ERROR GetPayloadContents(PayloadContents& payload, RendezvousInformationFlags rendezvous_flags) {
    DeviceLayer::CommissionableDataProvider* setup = DeviceLayer::GetCommissionableDataProvider();
    DeviceLayer::DeviceInstanceInfoProvider* identity = DeviceLayer::GetDeviceInstanceInfoProvider();
    VerifyOrReturnError(setup != nullptr && identity != nullptr, CHIP_ERROR_INCORRECT_STATE);

    // Resets the payload so no earlier field survives. A later provider failure leaves it partly
    // filled.
    payload = PayloadContents();
    // isValidQRCodePayload needs version 0 and a long discriminator. The standard flow keeps the
    // manual code to 11 digits.
    payload.version = 0;
    payload.commissioningFlow = CommissioningFlow::kStandard;
    payload.rendezvousInformation.SetValue(rendezvous_flags);

    uint16_t discriminator = 0;
    // Each provider error is logged and returned unchanged, so callers see the provider's own
    // code.
    CHIP_ERROR err = setup->GetSetupDiscriminator(discriminator);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Setup discriminator unavailable: %s", err.Format());
        return err;
    }
    payload.discriminator.SetLongValue(discriminator);
    err = setup->GetSetupPasscode(payload.setUpPINCode);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Setup passcode unavailable: %s", err.Format());
        return err;
    }
    err = identity->GetVendorId(payload.vendorID);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Vendor id unavailable: %s", err.Format());
        return err;
    }
    err = identity->GetProductId(payload.productID);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Product id unavailable: %s", err.Format());
        return err;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR GetQRCode(MutableCharSpan& qr_code, RendezvousInformationFlags rendezvous_flags) {
    SetupPayload payload;
    ReturnErrorOnFailure(GetPayloadContents(payload, rendezvous_flags));
    // Generator errors, such as BUFFER_TOO_SMALL or an invalid passcode, are logged here and
    // passed on.
    const CHIP_ERROR err = QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(qr_code);
    if (err != CHIP_NO_ERROR) ChipLogError(AppServer, "QR code not generated: %s", err.Format());
    return err;
}

CHIP_ERROR GetManualPairingCode(MutableCharSpan& manual_code, RendezvousInformationFlags rendezvous_flags) {
    SetupPayload payload;
    ReturnErrorOnFailure(GetPayloadContents(payload, rendezvous_flags));
    // The manual code leaves out the rendezvous flags, so it is the same for any rendezvous_flags.
    const CHIP_ERROR err = ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(manual_code);
    if (err != CHIP_NO_ERROR) ChipLogError(AppServer, "Manual pairing code not generated: %s", err.Format());
    return err;
}

}  // namespace chip
