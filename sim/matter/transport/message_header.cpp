// The message header and protocol header codecs.
#include "matter/transport/message_header.h"

namespace chip {

namespace {

// Little-endian reads and writes over a span with a cursor; a read past the end leaves the
// reader failed.
class Reader {
public:
    // A little-endian cursor. mAt never passes the span's size, because Fail sets it to the size,
    // so the subtraction in Has cannot underflow. After a failure every read returns 0 and Ok
    // stays false, so a decoder can read all its fields and check once.
    explicit Reader(ByteSpan data) : mData(data) {}
    bool Has(size_t n) const { return mData.size() - mAt >= n; }
    uint8_t U8() { return Has(1) ? mData.data()[mAt++] : Fail(1); }
    uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
    uint64_t U64() { return Le(8); }
    void Skip(size_t n) {
        if (Has(n)) {
            mAt += n;
        } else {
            Fail(n);
        }
    }
    bool Ok() const { return mOk; }
    size_t Offset() const { return mAt; }

private:
    // For example, the bytes 34 12 read with n = 2 give 0x1234.
    uint64_t Le(size_t n) {
        if (!Has(n)) return Fail(n);
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i) value |= uint64_t{mData.data()[mAt + i]} << (8 * i);
        mAt += n;
        return value;
    }
    uint8_t Fail(size_t) {
        mOk = false;
        mAt = mData.size();
        return 0;
    }
    ByteSpan mData;
    size_t mAt = 0;
    bool mOk = true;
};

// Fields are written little-endian. A field that does not fit writes nothing and clears mOk for
// good, so Encode can check once at the end.
class Writer {
public:
    explicit Writer(MutableByteSpan out) : mOut(out) {}
    void Le(uint64_t value, size_t n) {
        if (mOut.size() - mAt < n) {
            mOk = false;
            return;
        }
        for (size_t i = 0; i < n; ++i) mOut.data()[mAt + i] = static_cast<uint8_t>(value >> (8 * i));
        mAt += n;
    }
    bool Ok() const { return mOk; }
    size_t Offset() const { return mAt; }

private:
    MutableByteSpan mOut;
    size_t mAt = 0;
    bool mOk = true;
};

}  // namespace

// The header is reset first, so optional fields from an earlier decode do not linger. The 8 fixed
// bytes are read before anything is validated, so a shorter input gives BUFFER_TOO_SMALL. DSIZ 3
// and session types above group are rejected. On success, length is the number of header bytes
// consumed; for example, a header with only a source node id gives 8 + 8 = 16, and an extension
// block adds 2 plus its length.
CHIP_ERROR PacketHeader::Decode(ByteSpan message, size_t& length) {
    *this = PacketHeader();
    Reader reader(message);
    const uint8_t flags = reader.U8();
    session_id = reader.U16();
    security_flags = reader.U8();
    message_counter = reader.U32();
    VerifyOrReturnError(reader.Ok(), CHIP_ERROR_BUFFER_TOO_SMALL);
    VerifyOrReturnError((flags >> 4) == kVersion, CHIP_ERROR_INVALID_ARGUMENT);
    const uint8_t dsiz = flags & kDsizMask;
    VerifyOrReturnError(dsiz != 3, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError((security_flags & kSessionTypeMask) <= static_cast<uint8_t>(SessionType::kGroup),
                        CHIP_ERROR_INVALID_ARGUMENT);
    if (flags & kFlagSourceNodeId) source_node_id.SetValue(reader.U64());
    if (dsiz == kDsizNodeId) destination_node_id.SetValue(reader.U64());
    if (dsiz == kDsizGroupId) destination_group_id.SetValue(reader.U16());
    if (security_flags & kFlagExtensions) {
        has_extensions = true;
        extensions_length = reader.U16();
        reader.Skip(extensions_length);
    }
    VerifyOrReturnError(reader.Ok(), CHIP_ERROR_BUFFER_TOO_SMALL);
    length = reader.Offset();
    return CHIP_NO_ERROR;
}

// Counts no extension block, because Encode never writes one.
size_t PacketHeader::EncodedLength() const {
    return kMinLength + (source_node_id.HasValue() ? 8 : 0) + (destination_node_id.HasValue() ? 8 : 0) +
           (destination_group_id.HasValue() ? 2 : 0);
}

// A header with both a node and a group destination is refused. The version goes in the high
// nibble of the flags byte and DSIZ in its low bits, beside the source-node flag.
CHIP_ERROR PacketHeader::Encode(MutableByteSpan out, size_t& length) const {
    VerifyOrReturnError(!(destination_node_id.HasValue() && destination_group_id.HasValue()), CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t flags = static_cast<uint8_t>(kVersion << 4);
    if (source_node_id.HasValue()) flags |= kFlagSourceNodeId;
    if (destination_node_id.HasValue()) flags |= kDsizNodeId;
    if (destination_group_id.HasValue()) flags |= kDsizGroupId;
    Writer writer(out);
    writer.Le(flags, 1);
    writer.Le(session_id, 2);
    // The extensions flag is cleared because no extension block follows.
    writer.Le(security_flags & ~kFlagExtensions, 1);
    writer.Le(message_counter, 4);
    if (source_node_id.HasValue()) writer.Le(source_node_id.Value(), 8);
    if (destination_node_id.HasValue()) writer.Le(destination_node_id.Value(), 8);
    if (destination_group_id.HasValue()) writer.Le(destination_group_id.Value(), 2);
    VerifyOrReturnError(writer.Ok(), CHIP_ERROR_BUFFER_TOO_SMALL);
    length = writer.Offset();
    return CHIP_NO_ERROR;
}

// The vendor id comes before the protocol id only when its flag is set. The ack counter is read
// only when its flag is set, and secured extensions are skipped by their length.
CHIP_ERROR PayloadHeader::Decode(ByteSpan payload, size_t& length) {
    *this = PayloadHeader();
    Reader reader(payload);
    exchange_flags = reader.U8();
    opcode = reader.U8();
    exchange_id = reader.U16();
    if (exchange_flags & kFlagVendor) protocol.vendor_id = reader.U16();
    protocol.protocol_id = reader.U16();
    if (exchange_flags & kFlagAck) ack_counter.SetValue(reader.U32());
    if (exchange_flags & kFlagSecuredExtensions) {
        has_secured_extensions = true;
        secured_extensions_length = reader.U16();
        reader.Skip(secured_extensions_length);
    }
    VerifyOrReturnError(reader.Ok(), CHIP_ERROR_BUFFER_TOO_SMALL);
    length = reader.Offset();
    return CHIP_NO_ERROR;
}

// A vendor id counts only when nonzero, so a decoded header whose vendor id is 0 re-encodes 2
// bytes shorter, without the vendor flag.
size_t PayloadHeader::EncodedLength() const {
    return kMinLength + (protocol.vendor_id != 0 ? 2 : 0) + (ack_counter.HasValue() ? 4 : 0);
}

CHIP_ERROR PayloadHeader::Encode(MutableByteSpan out, size_t& length) const {
    // Only the initiator and reliable bits are kept from exchange_flags; the vendor and ack flags
    // follow the fields, and no secured extensions are written.
    uint8_t flags = exchange_flags & (kFlagInitiator | kFlagReliable);
    if (protocol.vendor_id != 0) flags |= kFlagVendor;
    if (ack_counter.HasValue()) flags |= kFlagAck;
    Writer writer(out);
    writer.Le(flags, 1);
    writer.Le(opcode, 1);
    writer.Le(exchange_id, 2);
    if (protocol.vendor_id != 0) writer.Le(protocol.vendor_id, 2);
    writer.Le(protocol.protocol_id, 2);
    if (ack_counter.HasValue()) writer.Le(ack_counter.Value(), 4);
    VerifyOrReturnError(writer.Ok(), CHIP_ERROR_BUFFER_TOO_SMALL);
    length = writer.Offset();
    return CHIP_NO_ERROR;
}

}  // namespace chip
