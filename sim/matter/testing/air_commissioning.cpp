// The commissioner on the air's commissioning after PASE and its operational session:
// each step one interaction on its own exchange, the next step started from the event its
// answer came in.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "air_commissioner_i.h"
#include "core/kernel.h"
#include "matter/app/clusters.h"
#include "matter/core/tlv.h"
#include "matter/credentials/chip_cert.h"
#include "matter_testing/certificate_check.h"

namespace matter_testing {

using namespace chip;
using Bytes = std::vector<uint8_t>;
using IMStatus = Protocols::InteractionModel::Status;
namespace Clusters = app::Clusters;
using air_internal::Operational;

namespace {

// fields_of encodes into a buffer of this size; a structure that does not fit fails to encode and
// yields empty fields.
constexpr size_t kFieldsBuffer = 1024;
// The HKDF info string for the IPK, passed without its terminating NUL.
constexpr char kGroupKeyInfo[] = "GroupKey v1.0";
// The type value sent in CertificateChainRequest; RequestCertificate also uses it to choose the
// buffer that keeps the answer.
constexpr uint8_t kCertificateDac = 1;
constexpr uint8_t kCertificatePai = 2;
// Both the attestation and the CSR nonces are this many random bytes.
constexpr size_t kNonceLength = 32;

// One anonymous structure of the fields `body` writes.
Bytes fields_of(const std::function<CHIP_ERROR(TLV::TLVWriter&)>& body) {
    // The structure is written into the full scratch buffer, then trimmed to the length actually
    // written.
    Bytes buffer(kFieldsBuffer);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    TLV::TLVType outer;
    if (writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer) != CHIP_NO_ERROR ||
        body(writer) != CHIP_NO_ERROR || writer.EndContainer(outer) != CHIP_NO_ERROR) {
        // Any failure, in the container or in `body`, yields an empty vector rather than a partial
        // structure.
        return {};
    }
    buffer.resize(writer.GetLengthWritten());
    return buffer;
}

// The octet string under context tag `tag` of the structure `structure` holds (a command's
// fields, or attestation and CSR elements).
CHIP_ERROR octets_at(ByteSpan structure, uint8_t tag, ByteSpan& out) {
    TLV::TLVReader reader;
    reader.Init(structure);
    // The outer element must be a structure; anything else fails with CHIP_ERROR_WRONG_TLV_TYPE.
    ReturnErrorOnFailure(reader.Next());
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    // Only the structure's direct members are scanned, and the first one with the tag wins. If
    // that member is not an octet string, Get returns its error.
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        if (reader.GetTag() == TLV::ContextTag(tag)) return reader.Get(out);
    }
    // Reaching the end of the structure without the tag gives CHIP_ERROR_NOT_FOUND; any other read
    // error is passed on.
    return err == CHIP_END_OF_TLV ? CHIP_ERROR_NOT_FOUND : err;
}

std::string hex_error(CHIP_ERROR err) {
    char text[24];
    // The error's integer value is printed as eight hex digits.
    snprintf(text, sizeof text, "error 0x%08" PRIX32, static_cast<uint32_t>(err.AsInteger()));
    return text;
}

std::string status_text(const AirCommissioner::InvokeOutcome& answer) {
    if (answer.result != CHIP_NO_ERROR) return hex_error(answer.result);
    // Produces, for example, "status 1", or "status 1, cluster status 2" when a cluster status was
    // sent. A transport or IM error is printed instead of any status.
    std::string text = "status " + std::to_string(static_cast<unsigned>(answer.status));
    if (answer.has_cluster_status) text += ", cluster status " + std::to_string(answer.cluster_status);
    return text;
}

CHIP_ERROR derive_ipk(const uint8_t (&epoch_key)[16], uint64_t compressed_fabric_id, uint8_t (&out)[Case::kIpkLength]) {
    uint8_t salt[8];
    // The salt is the compressed fabric id in big-endian order: byte 0 takes the top 8 bits (shift
    // 56) and byte 7 the lowest, so 0x0102030405060708 gives 01 02 … 08.
    for (size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<uint8_t>(compressed_fabric_id >> (56 - 8 * i));
    Crypto::HKDF_sha hkdf;
    // HKDF-SHA256 takes the epoch key as input keying material and fills all of `out`.
    return hkdf.HKDF_SHA256(epoch_key, sizeof epoch_key, salt, sizeof salt, reinterpret_cast<const uint8_t*>(kGroupKeyInfo),
                            sizeof kGroupKeyInfo - 1, out, sizeof out);
}

Bytes random_nonce() {
    Bytes nonce(kNonceLength);
    if (Crypto::DRBG_get_bytes(nonce.data(), nonce.size()) != CHIP_NO_ERROR) nonce.assign(kNonceLength, 0x5A);
    return nonce;
}

// Whether `signature` (raw, 64 bytes) over `elements` and the session's attestation
// challenge verifies with the DAC's key.
bool signed_by_dac(const Bytes& dac, ByteSpan elements, ByteSpan signature, ByteSpan challenge) {
    // The signed message is the elements followed directly by the challenge, and it is checked
    // against the DAC's public key.
    Bytes message(elements.begin(), elements.end());
    message.insert(message.end(), challenge.begin(), challenge.end());
    return SignedWithCertificateKey(ByteSpan(dac.data(), dac.size()), ByteSpan(message.data(), message.size()), signature);
}

// From a task: starts an attempt with `start` and waits up to `timeout_ms` of simulated
// time for its end (`timed_out` when the time ran out; the attempt's end then frees what
// it left).
template <class T>
T wait_for(uint32_t timeout_ms, const T& timed_out, const std::function<void(std::function<void(const T&)>)>& start) {
    struct Waiting {
        T value;
        bool ended = false;
        bool abandoned = false;
    };
    // Waiting lives on the heap, seeded with `timed_out`, so the callback can still write to it
    // after this call returns.
    auto* waiting = new Waiting{timed_out};
    start([waiting](const T& value) {
        // An attempt that ends after the caller gave up only frees the state.
        if (waiting->abandoned) {
            delete waiting;
            return;
        }
        waiting->value = value;
        waiting->ended = true;
    });
    // The wait is in 1 ms steps of simulated time, so the callback's event gets a chance to run
    // between steps.
    for (uint32_t waited = 0; !waiting->ended && waited < timeout_ms; ++waited) vexo_delay_ms(1);
    const T result = waiting->ended ? waiting->value : timed_out;
    if (waiting->ended) {
        delete waiting;
    } else {
        // From here the callback owns Waiting and frees it when the attempt ends.
        waiting->abandoned = true;
    }
    return result;
}

}  // namespace

// ---- The operational side

CHIP_ERROR Operational::Use(const AirCommissioner::KeptFabric& fabric, const CertificateAuthority* given) {
    // `ready` is cleared first, so any early return leaves no fabric for CASE: GetFabricCount
    // reports 0 until the end succeeds.
    ready = false;
    kept = fabric;
    authority = given;
    if (authority == nullptr) {
        // Without a given authority, one is rebuilt from the kept root key and owned here.
        own_authority = std::make_unique<CertificateAuthority>(fabric.root_key, 1);
        authority = own_authority.get();
    }
    VerifyOrReturnError(authority->IsValid(), CHIP_ERROR_INVALID_ARGUMENT);
    Crypto::P256SerializedKeypair serialized;
    // The kept bytes are deserialized as the commissioner's P256 keypair, and a fresh NOC is
    // issued for its public key on each Use.
    memcpy(serialized.Bytes(), fabric.node_key, sizeof fabric.node_key);
    ReturnErrorOnFailure(serialized.SetLength(sizeof fabric.node_key));
    ReturnErrorOnFailure(node_key.Deserialize(serialized));
    noc = authority->IssueNoc(fabric.fabric_id, fabric.node_id, node_key.Pubkey());
    VerifyOrReturnError(!noc.empty(), CHIP_ERROR_INTERNAL);
    credentials = Case::FabricCredentials();
    credentials.fabric_index = kOwnFabricIndex;
    credentials.fabric_id = fabric.fabric_id;
    credentials.node_id = fabric.node_id;
    credentials.root_public_key = authority->RootPublicKey();
    credentials.noc = ByteSpan(noc.data(), noc.size());
    credentials.icac = authority->IcacSpan();
    uint64_t compressed = 0;
    // The IPK CASE uses is the epoch key run through derive_ipk, with this compressed fabric id as
    // the salt.
    ReturnErrorOnFailure(Credentials::GenerateCompressedFabricId(credentials.root_public_key, fabric.fabric_id, compressed));
    ReturnErrorOnFailure(derive_ipk(fabric.ipk_epoch_key, compressed, credentials.ipk));
    ready = true;
    return CHIP_NO_ERROR;
}

bool Operational::Holds(const AirCommissioner::KeptFabric& fabric) const {
    // Only the root key, fabric id, node id and device node id are compared. A fabric that differs
    // only in node key, epoch key or vendor id counts as held, and Use is skipped for it.
    return ready && memcmp(kept.root_key, fabric.root_key, sizeof fabric.root_key) == 0 &&
           kept.fabric_id == fabric.fabric_id && kept.node_id == fabric.node_id &&
           kept.device_node_id == fabric.device_node_id;
}

CHIP_ERROR Operational::GetFabric(size_t i, Case::FabricCredentials& out) {
    // Only one fabric exists, at index 0.
    VerifyOrReturnError(ready && i == 0, CHIP_ERROR_NOT_FOUND);
    out = credentials;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Operational::SignWithOperationalKey(FabricIndex fabric, ByteSpan message, Crypto::P256ECDSASignature& out) {
    // Only the own fabric index, 1, signs.
    VerifyOrReturnError(ready && fabric == kOwnFabricIndex, CHIP_ERROR_NOT_FOUND);
    return node_key.ECDSA_sign_msg(message.data(), message.size(), out);
}

CHIP_ERROR Operational::ValidatePeer(FabricIndex fabric, ByteSpan peer_noc, ByteSpan peer_icac, NodeId& node_id,
                                     CATValues& cats, Crypto::P256PublicKey& peer_key) {
    VerifyOrReturnError(ready && fabric == kOwnFabricIndex, CHIP_ERROR_NOT_FOUND);
    Credentials::OperationalIdentity identity;
    // The peer chain must lead to this authority's root, and its fabric id must equal the kept
    // one; a NOC from another fabric gets CHIP_ERROR_CERT_NOT_TRUSTED.
    ReturnErrorOnFailure(Credentials::ValidateOperationalChain(peer_noc, peer_icac, authority->RootSpan(), identity));
    VerifyOrReturnError(identity.fabric_id == kept.fabric_id, CHIP_ERROR_CERT_NOT_TRUSTED);
    node_id = identity.node_id;
    cats = identity.cats;
    peer_key = identity.noc_public_key;
    return CHIP_NO_ERROR;
}

void Operational::OnCaseComplete(CHIP_ERROR result, Transport::SecureSession* established, Case::Failure) {
    // A failed CASE clears the session, unlike a failed PASE, which keeps the old one.
    session = result == CHIP_NO_ERROR ? established : nullptr;
    if (case_done) {
        // `case_done` is cleared before it is called, so each CASE attempt answers once and the
        // answer may start another attempt.
        auto callback = std::move(case_done);
        case_done = nullptr;
        callback(result);
    }
}

// ---- Interactions

void AirCommissioner::Impl::Interact(Transport::Session* on, const std::function<CHIP_ERROR(ImClient&)>& start,
                                     std::function<void(const ImClient::Result&)> then) {
    // Assigning `im` destroys the previous client. Any completion still queued for that client
    // finds `im` changed and is dropped.
    im = std::make_unique<ImClient>(manager, on);
    ImClient* const client = im.get();
    client->on_done = [this, client, then] {
        // The client goes only after the message layer is done with it.
        Later([this, client, then] {
            // A completion from a client that has since been replaced does nothing.
            if (im.get() != client) return;
            Run([&] {
                // The result is copied before `then` runs, because `then` usually starts the next
                // step, whose Interact replaces `im` and destroys this client.
                const ImClient::Result result = client->GetResult();
                then(result);
            });
        });
    };
    // A null session fails with INCORRECT_STATE without starting anything.
    const CHIP_ERROR err = on == nullptr ? CHIP_ERROR_INCORRECT_STATE : start(*client);
    if (err != CHIP_NO_ERROR) {
        ImClient::Result failed;
        failed.done = true;
        failed.error = err;
        // A start failure is also answered in an event of its own, so `then` never runs inside the
        // step that called Interact.
        Later([this, then, failed] { Run([&] { then(failed); }); });
    }
}

void AirCommissioner::Impl::InvokeOn(Transport::Session* on, EndpointId endpoint, ClusterId cluster, CommandId command,
                                     const Bytes& fields, std::function<void(const InvokeOutcome&)> then) {
    ImClient::InvokeItem item;
    item.path = app::ConcreteCommandPath(endpoint, cluster, command);
    item.fields = fields;
    // The answer must be one of three things: a whole-request status response, exactly one command
    // status, or exactly one command with fields. Any other count of command responses becomes
    // CHIP_ERROR_INVALID_MESSAGE_TYPE.
    Interact(
        on, [item](ImClient& client) { return client.Invoke({item}); },
        [then](const ImClient::Result& result) {
            InvokeOutcome answer;
            // A transport or IM error passes through, and the status is left at its default.
            answer.result = result.error;
            if (result.error == CHIP_NO_ERROR) {
                if (result.has_status_response) {
                    answer.status = result.status_response;
                } else if (result.commands.size() != 1) {
                    answer.result = CHIP_ERROR_INVALID_MESSAGE_TYPE;
                } else if (result.commands[0].is_status) {
                    answer.status = result.commands[0].status.status;
                    answer.has_cluster_status = result.commands[0].status.cluster_status.HasValue();
                    if (answer.has_cluster_status) answer.cluster_status = result.commands[0].status.cluster_status.Value();
                } else {
                    // A command answered with fields counts as Success, and the fields are passed
                    // on for the step to decode.
                    answer.status = IMStatus::Success;
                    answer.fields = result.commands[0].fields;
                }
            }
            then(answer);
        });
}

void AirCommissioner::Impl::BeginCase(std::function<void(CHIP_ERROR)> then) {
    // Any earlier operational session is expired first, so at most one is held.
    EndOperational();
    operational.case_done = [this, then](CHIP_ERROR result) {
        // Answered in an event of its own, out of the message layer's handling.
        Later([this, then, result] { Run([&] { then(result); }); });
    };
    const CHIP_ERROR err = operational.client.Start(manager, Device(), ReliableMessageProtocolConfig(), operational,
                                                    Operational::kOwnFabricIndex, operational.kept.device_node_id,
                                                    operational);
    // A start failure goes through OnCaseComplete and then case_done's Later, so `then` still runs
    // in an event of its own.
    if (err != CHIP_NO_ERROR) operational.OnCaseComplete(err, nullptr, Case::Failure::kNone);
}

void AirCommissioner::Impl::EndOperational() {
    if (operational.session != nullptr) manager.ExpireSession(operational.session);
    operational.session = nullptr;
}

// ---- Commissioning

void AirCommissioner::Impl::EndCommissioning(CHIP_ERROR result, const std::string& step, const std::string& detail) {
    // Moving the state out first makes a second call a no-op, so `done` runs at most once, and it
    // lets `done` start a new commissioning.
    std::unique_ptr<air_internal::Commissioning> ended = std::move(commissioning);
    if (ended == nullptr) return;
    ended->outcome.ended = true;
    ended->outcome.result = result;
    ended->outcome.step = step;
    ended->outcome.detail = detail;
    if (result != CHIP_NO_ERROR) {
        ChipLogError(InteractionModel, "commissioning failed at %s%s%s", step.c_str(), detail.empty() ? "" : ": ",
                     detail.c_str());
    } else {
        ChipLogProgress(InteractionModel, "commissioned: fabric index %u", static_cast<unsigned>(ended->outcome.fabric_index));
    }
    // PASE has done its part.
    if (session != nullptr) manager.ExpireSession(const_cast<Transport::SecureSession*>(session));
    // The PASE session is expired on success and failure alike.
    session = nullptr;
    // `done` runs last, after every piece of state has been cleared.
    if (ended->done) ended->done(ended->outcome);
}

// The steps run in order: basic information, ArmFailSafe, SetRegulatoryConfig, DAC, PAI,
// attestation, CSR, AddTrustedRootCertificate, AddNOC, CASE and CommissioningComplete. Each step
// is started from the answer of the one before it.
void AirCommissioner::Impl::CommissionAfterPase() { ReadBasicInformation(); }

void AirCommissioner::Impl::ReadBasicInformation() {
    // Reads the vendor and product ids of endpoint 0 over the PASE session.
    const std::vector<app::AttributePathIB> paths = {
        app::AttributePathIB::Concrete(app::ConcreteAttributePath(0, Clusters::BasicInformation::Id,
                                                                  Clusters::BasicInformation::Attributes::VendorID::Id)),
        app::AttributePathIB::Concrete(app::ConcreteAttributePath(0, Clusters::BasicInformation::Id,
                                                                  Clusters::BasicInformation::Attributes::ProductID::Id))};
    Interact(
        const_cast<Transport::SecureSession*>(session), [paths](ImClient& client) { return client.Read(paths, false); },
        [this](const ImClient::Result& result) {
            bool vendor = false, product = false;
            // Values are decoded straight into the outcome, and both must decode for the step to
            // pass.
            for (const ImClient::AttributeValue& value : result.values) {
                const ByteSpan tlv(value.tlv.data(), value.tlv.size());
                if (value.path.mAttributeId == Clusters::BasicInformation::Attributes::VendorID::Id) {
                    vendor = app::DataModel::DecodeValue(tlv, commissioning->outcome.vendor_id) == CHIP_NO_ERROR;
                } else if (value.path.mAttributeId == Clusters::BasicInformation::Attributes::ProductID::Id) {
                    product = app::DataModel::DecodeValue(tlv, commissioning->outcome.product_id) == CHIP_NO_ERROR;
                }
            }
            if (result.error != CHIP_NO_ERROR || !vendor || !product) {
                // A read that succeeded but lacked either value ends with
                // CHIP_ERROR_INVALID_MESSAGE_TYPE.
                EndCommissioning(result.error != CHIP_NO_ERROR ? result.error : CHIP_ERROR_INVALID_MESSAGE_TYPE,
                                 "reading the basic information",
                                 result.error != CHIP_NO_ERROR ? hex_error(result.error) : "no vendor or product id");
                return;
            }
            ArmFailSafe();
        });
}

// A General Commissioning response's error code, or why there is none.
namespace {
bool commissioning_ok(const AirCommissioner::InvokeOutcome& answer, std::string& detail) {
    Clusters::GeneralCommissioning::Commands::ArmFailSafeResponse::Type response;
    // An answer without fields, even with Success status, counts as a failure.
    if (answer.result != CHIP_NO_ERROR || answer.status != IMStatus::Success || answer.fields.empty()) {
        detail = status_text(answer);
        return false;
    }
    // The ArmFailSafe, SetRegulatoryConfig and CommissioningComplete answers are all decoded with
    // the ArmFailSafe response type.
    if (app::DataModel::DecodeValue(ByteSpan(answer.fields.data(), answer.fields.size()), response) != CHIP_NO_ERROR) {
        detail = "a malformed response";
        return false;
    }
    if (response.errorCode != Clusters::GeneralCommissioning::CommissioningErrorEnum::kOk) {
        detail = "error code " + std::to_string(static_cast<unsigned>(response.errorCode));
        return false;
    }
    return true;
}
}  // namespace

void AirCommissioner::Impl::ArmFailSafe() {
    // The fail-safe length comes from the caller's options and goes out under tag 0.
    const uint16_t seconds = commissioning->options.fail_safe_seconds;
    InvokeOn(const_cast<Transport::SecureSession*>(session), 0, Clusters::GeneralCommissioning::Id,
             Clusters::GeneralCommissioning::Commands::ArmFailSafe::Id, fields_of([seconds](TLV::TLVWriter& w) {
                 ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), seconds));
                 return w.Put(TLV::ContextTag(1), uint64_t{1});
             }),
             [this](const InvokeOutcome& answer) {
                 std::string detail;
                 // Every failure of this step is reported as CHIP_ERROR_INTERNAL, with the reason
                 // in the detail.
                 if (!commissioning_ok(answer, detail)) return EndCommissioning(CHIP_ERROR_INTERNAL, "ArmFailSafe", detail);
                 SetRegulatoryConfig();
             });
}

void AirCommissioner::Impl::SetRegulatoryConfig() {
    InvokeOn(const_cast<Transport::SecureSession*>(session), 0, Clusters::GeneralCommissioning::Id,
             Clusters::GeneralCommissioning::Commands::SetRegulatoryConfig::Id, fields_of([](TLV::TLVWriter& w) {
                 ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), uint8_t{0}));  // indoor
                 ReturnErrorOnFailure(w.PutString(TLV::ContextTag(1), "XX"));
                 return w.Put(TLV::ContextTag(2), uint64_t{2});
             }),
             [this](const InvokeOutcome& answer) {
                 std::string detail;
                 if (!commissioning_ok(answer, detail)) {
                     return EndCommissioning(CHIP_ERROR_INTERNAL, "SetRegulatoryConfig", detail);
                 }
                 // Regulatory config succeeded, so the DAC is requested next.
                 RequestCertificate(kCertificateDac);
             });
}

// This step is called twice, first for the DAC and then for the PAI; `type` picks both the request
// and the buffer the answer goes into.
void AirCommissioner::Impl::RequestCertificate(uint8_t type) {
    InvokeOn(const_cast<Transport::SecureSession*>(session), 0, Clusters::OperationalCredentials::Id,
             Clusters::OperationalCredentials::Commands::CertificateChainRequest::Id,
             fields_of([type](TLV::TLVWriter& w) { return w.Put(TLV::ContextTag(0), type); }),
             [this, type](const InvokeOutcome& answer) {
                 ByteSpan certificate;
                 // The certificate must be present and non-empty under tag 0 of the response
                 // fields.
                 if (answer.result != CHIP_NO_ERROR || answer.status != IMStatus::Success ||
                     octets_at(ByteSpan(answer.fields.data(), answer.fields.size()), 0, certificate) != CHIP_NO_ERROR ||
                     certificate.empty()) {
                     return EndCommissioning(CHIP_ERROR_INTERNAL, "CertificateChainRequest",
                                             type == kCertificateDac ? "no DAC: " + status_text(answer)
                                                                     : "no PAI: " + status_text(answer));
                 }
                 (type == kCertificateDac ? commissioning->dac : commissioning->pai).assign(certificate.begin(),
                                                                                             certificate.end());
                 // The PAI request follows the DAC; attestation follows the PAI.
                 if (type == kCertificateDac) return RequestCertificate(kCertificatePai);
                 RequestAttestation();
             });
}

void AirCommissioner::Impl::RequestAttestation() {
    // A fresh nonce is kept in the commissioning state so the answer can be checked, and a copy is
    // captured for encoding.
    commissioning->attestation_nonce = random_nonce();
    const Bytes nonce = commissioning->attestation_nonce;
    InvokeOn(const_cast<Transport::SecureSession*>(session), 0, Clusters::OperationalCredentials::Id,
             Clusters::OperationalCredentials::Commands::AttestationRequest::Id,
             fields_of([nonce](TLV::TLVWriter& w) { return w.Put(TLV::ContextTag(0), ByteSpan(nonce.data(), nonce.size())); }),
             [this](const InvokeOutcome& answer) {
                 const ByteSpan fields(answer.fields.data(), answer.fields.size());
                 ByteSpan elements, signature, echoed;
                 // The attestation elements are under tag 0 and the signature is under tag 1.
                 if (answer.result != CHIP_NO_ERROR || answer.status != IMStatus::Success ||
                     octets_at(fields, 0, elements) != CHIP_NO_ERROR || octets_at(fields, 1, signature) != CHIP_NO_ERROR) {
                     return EndCommissioning(CHIP_ERROR_INTERNAL, "AttestationRequest", status_text(answer));
                 }
                 const Bytes& nonce = commissioning->attestation_nonce;
                 // The elements must echo the sent nonce byte for byte under tag 2.
                 if (octets_at(elements, 2, echoed) != CHIP_NO_ERROR ||
                     !echoed.data_equal(ByteSpan(nonce.data(), nonce.size()))) {
                     return EndCommissioning(CHIP_ERROR_INVALID_ARGUMENT, "AttestationRequest",
                                             "the elements do not hold the nonce");
                 }
                 // The signature covers the elements plus this PASE session's attestation
                 // challenge, so the answer is tied to this session.
                 if (!signed_by_dac(commissioning->dac, elements, signature, session->GetAttestationChallenge())) {
                     return EndCommissioning(CHIP_ERROR_INVALID_SIGNATURE, "AttestationRequest",
                                             "the attestation signature does not verify with the DAC");
                 }
                 RequestCsr();
             });
}

void AirCommissioner::Impl::RequestCsr() {
    // A nonce separate from the attestation one.
    commissioning->csr_nonce = random_nonce();
    const Bytes nonce = commissioning->csr_nonce;
    InvokeOn(const_cast<Transport::SecureSession*>(session), 0, Clusters::OperationalCredentials::Id,
             Clusters::OperationalCredentials::Commands::CSRRequest::Id,
             fields_of([nonce](TLV::TLVWriter& w) { return w.Put(TLV::ContextTag(0), ByteSpan(nonce.data(), nonce.size())); }),
             [this](const InvokeOutcome& answer) {
                 const ByteSpan fields(answer.fields.data(), answer.fields.size());
                 ByteSpan elements, signature, csr, echoed;
                 if (answer.result != CHIP_NO_ERROR || answer.status != IMStatus::Success ||
                     octets_at(fields, 0, elements) != CHIP_NO_ERROR || octets_at(fields, 1, signature) != CHIP_NO_ERROR ||
                     octets_at(elements, 1, csr) != CHIP_NO_ERROR) {
                     return EndCommissioning(CHIP_ERROR_INTERNAL, "CSRRequest", status_text(answer));
                 }
                 const Bytes& nonce = commissioning->csr_nonce;
                 if (octets_at(elements, 2, echoed) != CHIP_NO_ERROR ||
                     !echoed.data_equal(ByteSpan(nonce.data(), nonce.size()))) {
                     return EndCommissioning(CHIP_ERROR_INVALID_ARGUMENT, "CSRRequest", "the elements do not hold the nonce");
                 }
                 if (!signed_by_dac(commissioning->dac, elements, signature, session->GetAttestationChallenge())) {
                     return EndCommissioning(CHIP_ERROR_INVALID_SIGNATURE, "CSRRequest",
                                             "the CSR's elements are not signed with the DAC's key");
                 }
                 // Checking the CSR also stores the device's public key, which AddTrustedRoot
                 // later puts in the device's NOC.
                 const CHIP_ERROR err = Credentials::VerifyCertificateSigningRequest(csr, commissioning->device_key);
                 if (err != CHIP_NO_ERROR) return EndCommissioning(err, "CSRRequest", "the CSR: " + hex_error(err));
                 AddTrustedRoot();
             });
}

void AirCommissioner::Impl::AddTrustedRoot() {
    // The fabric's credentials: the authority given, or a root of its own; its own key.
    air_internal::Commissioning& c = *commissioning;
    // The fabric is assembled from the caller's options; its root key and node key are filled in
    // below.
    KeptFabric fabric;
    fabric.fabric_id = c.options.fabric_id;
    fabric.node_id = c.options.node_id;
    fabric.device_node_id = c.options.device_node_id;
    fabric.vendor_id = c.options.vendor_id;
    memcpy(fabric.ipk_epoch_key, c.options.ipk_epoch_key, sizeof fabric.ipk_epoch_key);
    const CertificateAuthority* authority = c.options.authority;
    std::unique_ptr<CertificateAuthority> own;
    if (authority == nullptr) {
        // Without a given authority, a new one is made and its root key is serialized into the
        // fabric, so that Use can later rebuild it.
        own = std::make_unique<CertificateAuthority>(1, false);
        if (own->SerializeRootKey(fabric.root_key) != CHIP_NO_ERROR) {
            return EndCommissioning(CHIP_ERROR_INTERNAL, "making the root");
        }
    }
    // A fresh operational keypair is made for the commissioner. Its serialized form must be
    // exactly the size of the kept field.
    Crypto::P256Keypair node_key;
    Crypto::P256SerializedKeypair serialized;
    if (node_key.Initialize(Crypto::ECPKeyTarget::ECDSA) != CHIP_NO_ERROR || node_key.Serialize(serialized) != CHIP_NO_ERROR ||
        serialized.Length() != sizeof fabric.node_key) {
        return EndCommissioning(CHIP_ERROR_INTERNAL, "making its own key");
    }
    memcpy(fabric.node_key, serialized.ConstBytes(), sizeof fabric.node_key);
    // The old operational session goes before its credentials are replaced.
    EndOperational();
    // The new authority moves into Operational so that it outlives this call; when an authority
    // was given, this clears own_authority.
    operational.own_authority = std::move(own);
    // Passing a non-null authority keeps Use from rebuilding one from the root key.
    const CHIP_ERROR err = operational.Use(fabric, authority != nullptr ? authority : operational.own_authority.get());
    if (err != CHIP_NO_ERROR) return EndCommissioning(err, "making its credentials", hex_error(err));
    // The device's NOC is issued for its device node id and the key taken from its CSR.
    c.device_noc = operational.authority->IssueNoc(fabric.fabric_id, fabric.device_node_id, c.device_key);
    if (c.device_noc.empty()) return EndCommissioning(CHIP_ERROR_INTERNAL, "issuing the NOC");
    // The span points into the authority that Operational now holds, so it stays valid while the
    // request is encoded.
    const ByteSpan root = operational.authority->RootSpan();
    InvokeOn(const_cast<Transport::SecureSession*>(session), 0, Clusters::OperationalCredentials::Id,
             Clusters::OperationalCredentials::Commands::AddTrustedRootCertificate::Id,
             fields_of([root](TLV::TLVWriter& w) { return w.Put(TLV::ContextTag(0), root); }),
             [this](const InvokeOutcome& answer) {
                 if (answer.result != CHIP_NO_ERROR || answer.status != IMStatus::Success) {
                     return EndCommissioning(CHIP_ERROR_INTERNAL, "AddTrustedRootCertificate", status_text(answer));
                 }
                 AddNoc();
             });
}

void AirCommissioner::Impl::AddNoc() {
    const air_internal::Commissioning& c = *commissioning;
    // The `[&]` captures below are fine because fields_of runs its body before InvokeOn is called.
    const Bytes noc = c.device_noc;
    const ByteSpan icac = operational.authority->IcacSpan();
    const KeptFabric& fabric = operational.kept;
    // The IPK field carries the epoch key itself, not the value derive_ipk produces.
    const ByteSpan ipk(fabric.ipk_epoch_key);
    const uint64_t admin = fabric.node_id;
    const VendorId vendor = fabric.vendor_id;
    InvokeOn(const_cast<Transport::SecureSession*>(session), 0, Clusters::OperationalCredentials::Id,
             Clusters::OperationalCredentials::Commands::AddNOC::Id, fields_of([&](TLV::TLVWriter& w) {
                 ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), ByteSpan(noc.data(), noc.size())));
                 // The ICAC goes under tag 1 only when the authority has one.
                 if (!icac.empty()) ReturnErrorOnFailure(w.Put(TLV::ContextTag(1), icac));
                 ReturnErrorOnFailure(w.Put(TLV::ContextTag(2), ipk));
                 // The admin subject is the commissioner's own node id.
                 ReturnErrorOnFailure(w.Put(TLV::ContextTag(3), admin));
                 return w.Put(TLV::ContextTag(4), vendor);
             }),
             [this](const InvokeOutcome& answer) {
                 Clusters::OperationalCredentials::Commands::NOCResponse::Type response;
                 if (answer.result != CHIP_NO_ERROR || answer.status != IMStatus::Success ||
                     app::DataModel::DecodeValue(ByteSpan(answer.fields.data(), answer.fields.size()), response) !=
                         CHIP_NO_ERROR) {
                     return EndCommissioning(CHIP_ERROR_INTERNAL, "AddNOC", status_text(answer));
                 }
                 // The NOC status must be kOk and a fabric index must be present.
                 if (response.statusCode != Clusters::OperationalCredentials::NodeOperationalCertStatusEnum::kOk ||
                     !response.fabricIndex.HasValue()) {
                     return EndCommissioning(CHIP_ERROR_INTERNAL, "AddNOC",
                                             "NOC status " + std::to_string(static_cast<unsigned>(response.statusCode)));
                 }
                 // The device's fabric index is kept both in the fabric for later CASE and in the
                 // outcome.
                 operational.kept.device_fabric_index = response.fabricIndex.Value();
                 commissioning->outcome.fabric_index = response.fabricIndex.Value();
                 CaseToDevice();
             });
}

void AirCommissioner::Impl::CaseToDevice() {
    BeginCase([this](CHIP_ERROR result) {
        // If the commissioning has already ended, the CASE result is dropped.
        if (commissioning == nullptr) return;
        if (result != CHIP_NO_ERROR) return EndCommissioning(result, "CASE", hex_error(result));
        CompleteCommissioning();
    });
}

void AirCommissioner::Impl::CompleteCommissioning() {
    // CommissioningComplete goes over the new CASE session, not over PASE, with an empty field
    // structure.
    InvokeOn(operational.session, 0, Clusters::GeneralCommissioning::Id,
             Clusters::GeneralCommissioning::Commands::CommissioningComplete::Id, fields_of([](TLV::TLVWriter&) {
                 return CHIP_NO_ERROR;
             }),
             [this](const InvokeOutcome& answer) {
                 std::string detail;
                 if (!commissioning_ok(answer, detail)) {
                     return EndCommissioning(CHIP_ERROR_INTERNAL, "CommissioningComplete", detail);
                 }
                 // The kept fabric goes into the outcome only on success; a caller can pass it to
                 // StartCase or the operational calls.
                 commissioning->outcome.fabric = operational.kept;
                 EndCommissioning(CHIP_NO_ERROR, "CommissioningComplete");
             });
}

// ---- The public calls

void AirCommissioner::StartCommissioning(uint32_t passcode, const CommissionOptions& options,
                                         std::function<void(const CommissionOutcome&)> done) {
    Impl* impl = mImpl;
    // `this` is captured for StartPase, which queues an event of its own.
    impl->Later([this, impl, passcode, options, done = std::move(done)]() mutable {
        // A second commissioning, or one started while PASE runs, is refused without touching the
        // running attempt.
        if (impl->commissioning != nullptr || impl->client.IsRunning()) {
            CommissionOutcome busy;
            busy.ended = true;
            busy.result = CHIP_ERROR_INCORRECT_STATE;
            busy.step = "PASE";
            busy.detail = "another attempt is under way";
            if (done) done(busy);
            return;
        }
        impl->commissioning = std::make_unique<air_internal::Commissioning>();
        impl->commissioning->options = options;
        impl->commissioning->done = std::move(done);
        // Any earlier PASE session is expired before the new attempt starts.
        impl->Run([impl] {
            if (impl->session != nullptr) impl->manager.ExpireSession(const_cast<Transport::SecureSession*>(impl->session));
            impl->session = nullptr;
        });
        StartPase(passcode, [impl](const Outcome& pase) {
            // Out of the message layer's handling of the last message of PASE.
            impl->Later([impl, pase] {
              impl->Run([impl, pase] {
                if (pase.result != CHIP_NO_ERROR) {
                    // A confirmation failure means a wrong passcode; any other failure is shown as
                    // its error code.
                    const std::string why = pase.failure == Pase::Failure::kConfirmationFailed
                                                ? "the passcode does not match"
                                                : hex_error(pase.result);
                    // EndCommissioning also drops the commissioning state, so a later attempt is
                    // not refused as busy.
                    return impl->EndCommissioning(pase.result, "PASE", why);
                }
                impl->CommissionAfterPase();
              });
            });
        });
    });
}

AirCommissioner::CommissionOutcome AirCommissioner::Commission(uint32_t passcode, const CommissionOptions& options,
                                                               uint32_t timeout_ms) {
    CommissionOutcome timed_out;
    timed_out.result = CHIP_ERROR_TIMEOUT;
    timed_out.step = "waiting";
    // Blocks the calling task. On timeout the result is CHIP_ERROR_TIMEOUT at step "waiting",
    // while the commissioning itself goes on.
    return wait_for<CommissionOutcome>(timeout_ms, timed_out, [&](std::function<void(const CommissionOutcome&)> done) {
        StartCommissioning(passcode, options, std::move(done));
    });
}

// Runs `send` on the operational session of `fabric`, after a CASE establishment when
// there is none; an establishment that fails is `done`'s result.
namespace {
template <class ImplT, class Send, class Outcome>
void send_over_case(AirCommissioner& self, ImplT* impl, const AirCommissioner::KeptFabric& fabric, Send send,
                    std::function<void(const Outcome&)> done) {
    // A session is reused only when Operational holds this exact fabric and a session exists;
    // otherwise CASE runs first.
    impl->Later([&self, impl, fabric, send, done] {
        if (impl->operational.Holds(fabric) && impl->operational.session != nullptr) return send();
        self.StartCase(fabric, [send, done](CHIP_ERROR result) {
            // `send` runs inside the CASE result callback, which is already inside Run; its own
            // Run nests and restores the outer log target.
            if (result == CHIP_NO_ERROR) return send();
            // A failed CASE produces an outcome with only `result` set.
            Outcome failed;
            failed.result = result;
            if (done) done(failed);
        });
    });
}
}  // namespace

void AirCommissioner::StartCase(const KeptFabric& fabric, std::function<void(CHIP_ERROR)> done) {
    Impl* impl = mImpl;
    impl->Later([impl, fabric, done = std::move(done)] {
        impl->Run([&] {
            // CASE is refused during a commissioning or while another CASE attempt runs.
            if (impl->commissioning != nullptr || impl->operational.client.IsRunning()) {
                if (done) done(CHIP_ERROR_INCORRECT_STATE);
                return;
            }
            // Credentials are rebuilt, from the kept root key, only when the fabric differs from
            // the one held.
            if (!impl->operational.Holds(fabric)) {
                const CHIP_ERROR err = impl->operational.Use(fabric, nullptr);
                if (err != CHIP_NO_ERROR) {
                    if (done) done(err);
                    return;
                }
            }
            // BeginCase expires any existing operational session before starting.
            impl->BeginCase([done](CHIP_ERROR result) {
                if (done) done(result);
            });
        });
    });
}

void AirCommissioner::StartInvoke(const KeptFabric& fabric, EndpointId endpoint, ClusterId cluster, CommandId command,
                                  const Bytes& fields, std::function<void(const InvokeOutcome&)> done) {
    Impl* impl = mImpl;
    auto send = [impl, endpoint, cluster, command, fields, done] {
        // The operational session is read when `send` runs; if it is null, Interact answers
        // INCORRECT_STATE.
        impl->Run([&] { impl->InvokeOn(impl->operational.session, endpoint, cluster, command, fields, done); });
    };
    send_over_case(*this, impl, fabric, send, done);
}

CHIP_ERROR AirCommissioner::EstablishCase(const KeptFabric& fabric, uint32_t timeout_ms) {
    // Blocks until CASE ends or the timeout elapses, giving CHIP_ERROR_TIMEOUT in the second case.
    return wait_for<CHIP_ERROR>(timeout_ms, CHIP_ERROR_TIMEOUT,
                                [&](std::function<void(const CHIP_ERROR&)> done) { StartCase(fabric, std::move(done)); });
}

AirCommissioner::InvokeOutcome AirCommissioner::Invoke(const KeptFabric& fabric, EndpointId endpoint, ClusterId cluster,
                                                       CommandId command, const Bytes& fields, uint32_t timeout_ms) {
    InvokeOutcome timed_out;
    timed_out.result = CHIP_ERROR_TIMEOUT;
    return wait_for<InvokeOutcome>(timeout_ms, timed_out, [&](std::function<void(const InvokeOutcome&)> done) {
        StartInvoke(fabric, endpoint, cluster, command, fields, std::move(done));
    });
}

void AirCommissioner::StartWrite(const KeptFabric& fabric, const app::ConcreteAttributePath& path, const Bytes& value,
                                 std::function<void(const InvokeOutcome&)> done) {
    Impl* impl = mImpl;
    auto send = [impl, path, value, done] {
        impl->Run([&] {
            ImClient::WriteItem item;
            item.path = app::AttributePathIB::Concrete(path);
            item.value = value;
            impl->Interact(
                impl->operational.session, [item](ImClient& client) { return client.Write({item}); },
                [done](const ImClient::Result& result) {
                    InvokeOutcome answer;
                    answer.result = result.error;
                    if (result.error == CHIP_NO_ERROR) {
                        if (result.has_status_response) {
                            answer.status = result.status_response;
                        } else if (result.write_statuses.size() != 1) {
                            answer.result = CHIP_ERROR_INVALID_MESSAGE_TYPE;
                        } else {
                            answer.status = result.write_statuses[0].status.status;
                        }
                    }
                    if (done) done(answer);
                });
        });
    };
    send_over_case(*this, impl, fabric, send, done);
}

AirCommissioner::InvokeOutcome AirCommissioner::Write(const KeptFabric& fabric, const app::ConcreteAttributePath& path,
                                                      const Bytes& value, uint32_t timeout_ms) {
    InvokeOutcome timed_out;
    timed_out.result = CHIP_ERROR_TIMEOUT;
    return wait_for<InvokeOutcome>(timeout_ms, timed_out, [&](std::function<void(const InvokeOutcome&)> done) {
        StartWrite(fabric, path, value, std::move(done));
    });
}

void AirCommissioner::StartSubscribe(const KeptFabric& fabric, const app::ConcreteAttributePath& path,
                                     uint16_t min_interval_floor, uint16_t max_interval_ceiling,
                                     std::function<void(const SubscribeOutcome&)> done) {
    Impl* impl = mImpl;
    auto send = [impl, path, min_interval_floor, max_interval_ceiling, done] {
        impl->Run([&] {
            // The subscriber is kept apart from `im`, so later interactions do not destroy it. It
            // is reused while the session stays the same and replaced when the session changes.
            if (impl->subscriber == nullptr || impl->subscriber_session != impl->operational.session) {
                impl->subscriber = std::make_unique<ImClient>(impl->manager, impl->operational.session);
                impl->subscriber_session = impl->operational.session;
            }
            ImClient* const client = impl->subscriber.get();
            // Each subscribe overwrites on_done, so only the most recent request's `done` is
            // called.
            client->on_done = [impl, client, done] {
                impl->Later([impl, client, done] {
                    // A completion from a subscriber that has since been replaced is dropped.
                    if (impl->subscriber.get() != client) return;
                    impl->Run([&] {
                        const ImClient::Result& result = client->GetResult();
                        SubscribeOutcome outcome;
                        outcome.result = result.error;
                        // Success needs a subscribe response; without one, a clean result becomes
                        // CHIP_ERROR_INVALID_MESSAGE_TYPE.
                        if (result.error == CHIP_NO_ERROR && result.has_subscribe_response) {
                            outcome.subscription_id = result.subscription_id;
                        } else if (result.error == CHIP_NO_ERROR) {
                            outcome.result = CHIP_ERROR_INVALID_MESSAGE_TYPE;
                        }
                        if (done) done(outcome);
                    });
                });
            };
            const CHIP_ERROR err =
                client->Subscribe({app::AttributePathIB::Concrete(path)}, min_interval_floor, max_interval_ceiling, true);
            if (err != CHIP_NO_ERROR) {
                SubscribeOutcome failed;
                failed.result = err;
                // A start failure is answered in an event of its own, like Interact's.
                impl->Later([impl, done, failed] { impl->Run([&] { if (done) done(failed); }); });
            }
        });
    };
    send_over_case(*this, impl, fabric, send, done);
}

AirCommissioner::SubscribeOutcome AirCommissioner::Subscribe(const KeptFabric& fabric, const app::ConcreteAttributePath& path,
                                                             uint16_t min_interval_floor, uint16_t max_interval_ceiling,
                                                             uint32_t timeout_ms) {
    SubscribeOutcome timed_out;
    timed_out.result = CHIP_ERROR_TIMEOUT;
    return wait_for<SubscribeOutcome>(timeout_ms, timed_out, [&](std::function<void(const SubscribeOutcome&)> done) {
        StartSubscribe(fabric, path, min_interval_floor, max_interval_ceiling, std::move(done));
    });
}

size_t AirCommissioner::SubscriptionReports() const {
    // Counts only the current subscriber's reports, so the count starts over when a session change
    // replaces the subscriber.
    return mImpl->subscriber != nullptr ? mImpl->subscriber->GetReports().size() : 0;
}

// Null until a CASE session is established, and cleared when CASE fails or the session ends.
const Transport::SecureSession* AirCommissioner::OperationalSession() const { return mImpl->operational.session; }

}  // namespace matter_testing
