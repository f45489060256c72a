// TLV: the Matter standard's encoding examples written and read back, tag forms, nested
// containers, and the refusal of malformed input and misuse.
#include "matter/core/tlv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "matter_testing/bytes.h"

namespace {

using namespace chip;
using namespace chip::TLV;
using matter_testing::from_hex;
using matter_testing::to_hex;

// Used both as the tags' profile and as the implicit profile given to writer and reader, so the
// writer's comparison with ImplicitProfileId selects the implicit tag forms.
constexpr uint32_t kExampleProfile = (0xFFF1u << 16) | 0xDEEDu;  // vendor 65521, profile 57069

// Runs body on a fresh 128-byte writer and returns the bytes it wrote as hex. ImplicitProfileId is
// set before body runs, so tags in that profile get the implicit forms. Failures are EXPECTs
// rather than ASSERTs, so whatever was written is still returned and compared.
std::string write(const std::function<CHIP_ERROR(TLVWriter&)>& body, uint32_t implicit = kProfileIdNotSpecified) {
    uint8_t buffer[128];
    TLVWriter writer;
    writer.Init(buffer);
    writer.ImplicitProfileId = implicit;
    EXPECT_EQ(body(writer), CHIP_NO_ERROR);
    EXPECT_EQ(writer.Finalize(), CHIP_NO_ERROR);
    return to_hex(buffer, writer.GetLengthWritten());
}

// Shared by the encoding test and the round-trip test: name labels failures, put writes a single
// element, and encoding is the expected hex.
struct ScalarExample {
    const char* name;
    std::function<CHIP_ERROR(TLVWriter&)> put;
    const char* encoding;
};

// The examples of the standard's TLV appendix: one element each, anonymous.
const ScalarExample kScalarExamples[] = {
    {"false", [](TLVWriter& w) { return w.PutBoolean(AnonymousTag(), false); }, "08"},
    {"true", [](TLVWriter& w) { return w.PutBoolean(AnonymousTag(), true); }, "09"},
    {"signed 42", [](TLVWriter& w) { return w.Put(AnonymousTag(), int8_t(42)); }, "002a"},
    {"signed -17", [](TLVWriter& w) { return w.Put(AnonymousTag(), int32_t(-17)); }, "00ef"},
    {"unsigned 42", [](TLVWriter& w) { return w.Put(AnonymousTag(), uint64_t(42)); }, "042a"},
    {"signed 422", [](TLVWriter& w) { return w.Put(AnonymousTag(), int16_t(422)); }, "01a601"},
    {"signed -170000", [](TLVWriter& w) { return w.Put(AnonymousTag(), int32_t(-170000)); }, "02f067fdff"},
    {"signed 40000000000", [](TLVWriter& w) { return w.Put(AnonymousTag(), int64_t(40000000000)); },
     "0300902f5009000000"},
    {"string Hello!", [](TLVWriter& w) { return w.PutString(AnonymousTag(), "Hello!"); }, "0c0648656c6c6f21"},
    {"string Tschüs", [](TLVWriter& w) { return w.PutString(AnonymousTag(), "Tsch\xc3\xbcs"); }, "0c07547363 68c3bc73"},
    {"octets", [](TLVWriter& w) {
         const uint8_t bytes[] = {0, 1, 2, 3, 4};
         return w.PutBytes(AnonymousTag(), bytes, sizeof(bytes));
     },
     "10050001020304"},
    {"null", [](TLVWriter& w) { return w.PutNull(AnonymousTag()); }, "14"},
    {"float 0.0", [](TLVWriter& w) { return w.Put(AnonymousTag(), 0.0f); }, "0a00000000"},
    {"float 1/3", [](TLVWriter& w) { return w.Put(AnonymousTag(), 1.0f / 3.0f); }, "0aabaaaa3e"},
    {"float 17.9", [](TLVWriter& w) { return w.Put(AnonymousTag(), 17.9f); }, "0a33338f41"},
    {"float infinity", [](TLVWriter& w) { return w.Put(AnonymousTag(), std::numeric_limits<float>::infinity()); },
     "0a0000807f"},
    {"float -infinity", [](TLVWriter& w) { return w.Put(AnonymousTag(), -std::numeric_limits<float>::infinity()); },
     "0a000080ff"},
    {"double 0.0", [](TLVWriter& w) { return w.Put(AnonymousTag(), 0.0); }, "0b0000000000000000"},
    {"double 1/3", [](TLVWriter& w) { return w.Put(AnonymousTag(), 1.0 / 3.0); }, "0b555555555555d53f"},
    {"double 17.9", [](TLVWriter& w) { return w.Put(AnonymousTag(), 17.9); }, "0b6666666666e63140"},
    {"double infinity", [](TLVWriter& w) { return w.Put(AnonymousTag(), std::numeric_limits<double>::infinity()); },
     "0b000000000000f07f"},
    {"double -infinity", [](TLVWriter& w) { return w.Put(AnonymousTag(), -std::numeric_limits<double>::infinity()); },
     "0b000000000000f0ff"},
};

// Passing the expectation through from_hex and to_hex normalizes it, so expected strings may
// contain spaces, as the Tschüs entry does.
TEST(TlvEncoding, ScalarsAreTheStandardsExamples) {
    for (const ScalarExample& example : kScalarExamples) {
        EXPECT_EQ(write(example.put), to_hex(from_hex(example.encoding))) << example.name;
    }
}

TEST(TlvEncoding, ContainersAreTheStandardsExamples) {
    struct Case {
        const char* name;
        std::function<CHIP_ERROR(TLVWriter&)> put;
        const char* encoding;
    } cases[] = {
        {"empty structure",
         [](TLVWriter& w) {
             // outer receives the type of the enclosing container, here none, and EndContainer
             // needs it to restore that state.
             TLVType outer;
             ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), kTLVType_Structure, outer));
             return w.EndContainer(outer);
         },
         "1518"},
        {"empty array",
         [](TLVWriter& w) {
             TLVType outer;
             ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), kTLVType_Array, outer));
             return w.EndContainer(outer);
         },
         "1618"},
        {"empty list",
         [](TLVWriter& w) {
             TLVType outer;
             ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), kTLVType_List, outer));
             return w.EndContainer(outer);
         },
         "1718"},
        {"structure {0 = 42, 1 = -17}",
         [](TLVWriter& w) {
             TLVType outer;
             ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), kTLVType_Structure, outer));
             // Traced through the writer: context form 1 makes the control byte 0x20 | 0x04 =
             // 0x24, followed by tag 00 and the value 2a.
             ReturnErrorOnFailure(w.Put(ContextTag(0), uint8_t(42)));
             // The value -17 fits in int8, so the signed type 0x00 takes width code 0: control
             // byte 0x20, tag 01 and one byte ef.
             ReturnErrorOnFailure(w.Put(ContextTag(1), int8_t(-17)));
             return w.EndContainer(outer);
         },
         "1524002a2001ef18"},
        {"array [0, 1, 2, 3, 4]",
         [](TLVWriter& w) {
             TLVType outer;
             ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), kTLVType_Array, outer));
             // Each value is written as an anonymous one-byte signed element, two bytes each,
             // which gives the five pairs before the end marker.
             for (int8_t i = 0; i < 5; ++i) ReturnErrorOnFailure(w.Put(AnonymousTag(), i));
             return w.EndContainer(outer);
         },
         "1600000001000200030004 18"},
        {"array [42, -170000, {}, 17.9, \"Hello!\"]",
         [](TLVWriter& w) {
             // The nested structure needs its own variable, because the outer one has to hold the
             // array's enclosing type until the final EndContainer.
             TLVType outer, inner;
             ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), kTLVType_Array, outer));
             ReturnErrorOnFailure(w.Put(AnonymousTag(), int32_t(42)));
             ReturnErrorOnFailure(w.Put(AnonymousTag(), int32_t(-170000)));
             ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), kTLVType_Structure, inner));
             ReturnErrorOnFailure(w.EndContainer(inner));
             ReturnErrorOnFailure(w.Put(AnonymousTag(), 17.9f));
             ReturnErrorOnFailure(w.PutString(AnonymousTag(), "Hello!"));
             return w.EndContainer(outer);
         },
         "16002a02f067fdff15180a33338f410c0648656c6c6f2118"},
    };
    for (const Case& c : cases) EXPECT_EQ(write(c.put), to_hex(from_hex(c.encoding))) << c.name;
}

// Each tag form is written and then read back, which checks that the reader rebuilds the same tag
// from every form.
TEST(TlvEncoding, TagFormsAreTheStandardsExamples) {
    struct Case {
        const char* name;
        Tag tag;
        uint32_t implicit;
        const char* encoding;
    } cases[] = {
        {"anonymous", AnonymousTag(), kProfileIdNotSpecified, "042a"},
        {"context 1", ContextTag(1), kProfileIdNotSpecified, "24012a"},
        {"common profile, 2 bytes", CommonTag(1), kProfileIdNotSpecified, "4401002a"},
        {"common profile, 4 bytes", CommonTag(100000), kProfileIdNotSpecified, "64a08601002a"},
        {"implicit profile, 2 bytes", ProfileTag(kExampleProfile, 1), kExampleProfile, "8401002a"},
        {"implicit profile, 4 bytes", ProfileTag(kExampleProfile, 100000), kExampleProfile, "a4a08601002a"},
        {"fully qualified, 6 bytes", ProfileTag(0xFFF1, 0xDEED, 1), kProfileIdNotSpecified, "c4f1ffedde01002a"},
        {"fully qualified, 8 bytes", ProfileTag(0xFFF1, 0xDEED, 0xAA55FEED), kProfileIdNotSpecified,
         "e4f1ffeddeedfe55aa2a"},
    };
    for (const Case& c : cases) {
        // Labels every failure in this iteration, including the ASSERTs below, with the case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write([&](TLVWriter& w) { return w.Put(c.tag, uint8_t(42)); }, c.implicit),
                  to_hex(from_hex(c.encoding)));
        const auto bytes = from_hex(c.encoding);
        TLVReader reader;
        // The reader needs the same implicit profile to resolve forms 4 and 5; without it, the
        // malformed-input test expects CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG.
        reader.ImplicitProfileId = c.implicit;
        reader.Init(bytes.data(), bytes.size());
        // An ASSERT, because the tag and value checks below are meaningless unless an element was
        // found.
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        EXPECT_TRUE(reader.GetTag() == c.tag);
        uint8_t value = 0;
        EXPECT_EQ(reader.Get(value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 42);
        // Each encoding holds exactly one element, so the next step must report the end of the
        // data.
        EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
    }
}

TEST(TlvDecoding, TheStandardsExamplesReadBackToTheirValues) {
    {
        const auto bytes = from_hex("1524002a2001ef18");
        TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        // This overload of Next also requires the element to be an anonymous structure.
        ASSERT_EQ(reader.Next(kTLVType_Structure, AnonymousTag()), CHIP_NO_ERROR);
        TLVType outer;
        ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
        uint8_t first = 0;
        int8_t second = 0;
        ASSERT_EQ(reader.Next(ContextTag(0)), CHIP_NO_ERROR);
        EXPECT_EQ(reader.Get(first), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Next(ContextTag(1)), CHIP_NO_ERROR);
        EXPECT_EQ(reader.Get(second), CHIP_NO_ERROR);
        // Confirms that no members are left before the container is exited.
        EXPECT_EQ(reader.VerifyEndOfContainer(), CHIP_NO_ERROR);
        ASSERT_EQ(reader.ExitContainer(outer), CHIP_NO_ERROR);
        EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
        EXPECT_EQ(first, 42);
        EXPECT_EQ(second, -17);
        // Every byte, the end marker included, has been consumed.
        EXPECT_EQ(reader.GetLengthRead(), bytes.size());
    }
    {
        const auto bytes = from_hex("16002a02f067fdff15180a33338f410c0648656c6c6f2118");
        TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        TLVType outer;
        ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
        // A single int64 takes every signed width, so the one-byte 42 and the four-byte -170000
        // both widen into it.
        int64_t number = 0;
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        EXPECT_EQ(reader.Get(number), CHIP_NO_ERROR);
        EXPECT_EQ(number, 42);
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        EXPECT_EQ(reader.Get(number), CHIP_NO_ERROR);
        EXPECT_EQ(number, -170000);
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        EXPECT_EQ(reader.GetType(), kTLVType_Structure);
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);  // the empty structure is stepped over
        float single = 0;
        double wide = 0;
        EXPECT_EQ(reader.Get(single), CHIP_NO_ERROR);
        // The element holds four bytes, so the float read compares exactly with 17.9f.
        EXPECT_EQ(single, 17.9f);
        EXPECT_EQ(reader.Get(wide), CHIP_NO_ERROR);
        // Reading the same four-byte element into a double gives the float value widened, which is
        // not the double nearest to 17.9.
        EXPECT_EQ(wide, static_cast<double>(17.9f));
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        CharSpan text;
        EXPECT_EQ(reader.Get(text), CHIP_NO_ERROR);
        EXPECT_EQ(std::string(text.data(), text.size()), "Hello!");
        // GetLength reports the string's byte count, without any terminator.
        EXPECT_EQ(reader.GetLength(), 6u);
        EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
        // Once the container's end is reached, further Next calls keep reporting the end until the
        // container is exited.
        EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
        ASSERT_EQ(reader.ExitContainer(outer), CHIP_NO_ERROR);
        // The array was the only top-level element.
        EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
    }
}

// Each example is read by its type and written again with the matching Put. Getting back the
// original bytes shows that the value read, plus the writer's choice of width, reproduces the
// standard encoding.
TEST(TlvDecoding, EveryScalarExampleRoundTrips) {
    for (const ScalarExample& example : kScalarExamples) {
        SCOPED_TRACE(example.name);
        const auto bytes = from_hex(example.encoding);
        TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        // 32 bytes is more than the longest example, which is nine bytes.
        uint8_t buffer[32];
        TLVWriter writer;
        writer.Init(buffer);
        switch (reader.GetType()) {
        case kTLVType_Boolean: {
            bool v;
            ASSERT_EQ(reader.Get(v), CHIP_NO_ERROR);
            ASSERT_EQ(writer.PutBoolean(AnonymousTag(), v), CHIP_NO_ERROR);
            break;
        }
        // Read as int64; the writer then picks the width again, so 40000000000, which is above
        // INT32_MAX, takes code 3 and eight bytes as in the source.
        case kTLVType_SignedInteger: {
            int64_t v;
            ASSERT_EQ(reader.Get(v), CHIP_NO_ERROR);
            ASSERT_EQ(writer.Put(AnonymousTag(), v), CHIP_NO_ERROR);
            break;
        }
        case kTLVType_UnsignedInteger: {
            uint64_t v;
            ASSERT_EQ(reader.Get(v), CHIP_NO_ERROR);
            ASSERT_EQ(writer.Put(AnonymousTag(), v), CHIP_NO_ERROR);
            break;
        }
        case kTLVType_FloatingPointNumber: {
            float f;
            double d;
            // This relies on Get(float) failing for an eight-byte element; otherwise a double
            // would be written back in four bytes and the comparison would fail.
            if (reader.Get(f) == CHIP_NO_ERROR) {
                ASSERT_EQ(writer.Put(AnonymousTag(), f), CHIP_NO_ERROR);
            } else {
                ASSERT_EQ(reader.Get(d), CHIP_NO_ERROR);
                ASSERT_EQ(writer.Put(AnonymousTag(), d), CHIP_NO_ERROR);
            }
            break;
        }
        case kTLVType_UTF8String: {
            CharSpan v;
            ASSERT_EQ(reader.Get(v), CHIP_NO_ERROR);
            ASSERT_EQ(writer.PutString(AnonymousTag(), v), CHIP_NO_ERROR);
            break;
        }
        case kTLVType_ByteString: {
            ByteSpan v;
            ASSERT_EQ(reader.Get(v), CHIP_NO_ERROR);
            ASSERT_EQ(writer.Put(AnonymousTag(), v), CHIP_NO_ERROR);
            break;
        }
        // Null has no value to read, so the element is written again straight away.
        case kTLVType_Null:
            ASSERT_EQ(writer.PutNull(AnonymousTag()), CHIP_NO_ERROR);
            break;
        default:
            FAIL() << "unexpected type";
        }
        EXPECT_EQ(to_hex(buffer, writer.GetLengthWritten()), to_hex(bytes));
        // Each example is a single element, so the data must end after it.
        EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
    }
}

TEST(TlvDecoding, ExitingAContainerStepsOverWhatIsLeftOfItNestedContainersIncluded) {
    // { 1 = { 0 = 1, 5 = [7, 8] }, 2 = 5 }, then 9 after the structure.
    const auto bytes = from_hex("15 35 01 24 00 01 36 05 04 07 04 08 18 18 24 02 05 18 04 09");
    TLVReader reader;
    reader.Init(bytes.data(), bytes.size());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    TLVType outer;
    ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
    // The outer structure's first member is the nested structure with tag 1, as the comment above
    // the data shows.
    ASSERT_EQ(reader.Next(ContextTag(1)), CHIP_NO_ERROR);
    EXPECT_EQ(reader.GetType(), kTLVType_Structure);
    // Not entered: Next steps over the inner structure whole.
    ASSERT_EQ(reader.Next(ContextTag(2)), CHIP_NO_ERROR);
    uint8_t v = 0;
    EXPECT_EQ(reader.Get(v), CHIP_NO_ERROR);
    EXPECT_EQ(v, 5);
    // Exiting from the member with tag 2 skips the outer structure's end marker, so the next
    // element is the trailing 9.
    ASSERT_EQ(reader.ExitContainer(outer), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.Get(v), CHIP_NO_ERROR);
    EXPECT_EQ(v, 9);

    // Leaving early from inside a nested container.
    reader.Init(bytes.data(), bytes.size());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    TLVType middle;
    ASSERT_EQ(reader.EnterContainer(middle), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(ContextTag(0)), CHIP_NO_ERROR);
    // The array under tag 5 is not entered, so the ExitContainer below has to step over both the
    // array and the middle structure's end marker.
    ASSERT_EQ(reader.Next(ContextTag(5)), CHIP_NO_ERROR);
    ASSERT_EQ(reader.ExitContainer(middle), CHIP_NO_ERROR);
    ASSERT_EQ(reader.ExitContainer(outer), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.Get(v), CHIP_NO_ERROR);
    EXPECT_EQ(v, 9);
}

// Each case is a single malformed element that the first Next must refuse with the error given.
TEST(TlvDecoding, MalformedInputIsRefusedWithoutReadingPastTheData) {
    struct Case {
        const char* name;
        const char* bytes;
        CHIP_ERROR first;
    } cases[] = {
        {"reserved element type", "19", CHIP_ERROR_INVALID_TLV_ELEMENT},
        {"reserved element type 1f", "1f", CHIP_ERROR_INVALID_TLV_ELEMENT},
        {"end of container outside any", "18", CHIP_ERROR_INVALID_TLV_ELEMENT},
        {"integer cut short", "012a", CHIP_ERROR_TLV_UNDERRUN},
        {"string longer than the data", "0c054865", CHIP_ERROR_TLV_UNDERRUN},
        {"eight-byte length near the top", "13ffffffffffffffff", CHIP_ERROR_TLV_UNDERRUN},
        {"context tag cut off", "24", CHIP_ERROR_TLV_UNDERRUN},
        {"fully qualified tag cut off", "c4f1ffedde01", CHIP_ERROR_TLV_UNDERRUN},
        {"implicit tag without a profile", "8401002a", CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG},
        {"float cut short", "0a0000", CHIP_ERROR_TLV_UNDERRUN},
    };
    for (const Case& c : cases) {
        const auto bytes = from_hex(c.bytes);
        TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        EXPECT_EQ(reader.Next(), c.first) << c.name;
        // Even when it fails, the reader never reports having read past the input.
        EXPECT_LE(reader.GetLengthRead(), bytes.size()) << c.name;
    }

    // In these cases only the container's contents are faulty, so the first Next, which reads only
    // the opening control byte, succeeds.
    struct ContainerCase {
        const char* name;
        const char* bytes;
        CHIP_ERROR error;
    } container_cases[] = {
        {"structure without its end", "1524002a", CHIP_ERROR_TLV_UNDERRUN},
        {"end marker with a tag", "1538", CHIP_ERROR_INVALID_TLV_ELEMENT},
        {"nested structure without its end", "151501", CHIP_ERROR_TLV_UNDERRUN},
    };
    for (const ContainerCase& c : container_cases) {
        const auto bytes = from_hex(c.bytes);
        TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR) << c.name;
        // Stepping over the container, or reading inside it, both find the fault.
        TLVReader copy = reader;
        EXPECT_EQ(copy.Next(), c.error) << c.name;
        TLVType outer;
        ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
        CHIP_ERROR err = CHIP_NO_ERROR;
        // At most four reads, stopping at the first that does not succeed; none of these inputs
        // holds that many valid members.
        for (int i = 0; i < 4 && err == CHIP_NO_ERROR; ++i) err = reader.Next();
        // If reading inside ended cleanly, the fault has to show up when the container is exited.
        if (err == CHIP_END_OF_TLV) err = reader.ExitContainer(outer);
        EXPECT_NE(err, CHIP_NO_ERROR) << c.name;
    }
}

TEST(TlvDecoding, ValuesMustFitTheTypeTheyAreReadInto) {
    // Each value is read into several types in turn; Get does not advance the reader, so one
    // element can be tried again and again.
    const auto bytes = from_hex("052c01 00ff 0c0548656c6c6f");  // unsigned 300, signed -1, "Hello"
    TLVReader reader;
    reader.Init(bytes.data(), bytes.size());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    uint8_t small = 7;
    uint16_t fits = 0;
    int32_t other_sign = 0;
    bool boolean = false;
    // 300 does not fit in uint8_t, so the read is refused and small keeps its earlier 7.
    EXPECT_EQ(reader.Get(small), CHIP_ERROR_INVALID_INTEGER_VALUE);
    EXPECT_EQ(small, 7);
    EXPECT_EQ(reader.Get(fits), CHIP_NO_ERROR);
    EXPECT_EQ(fits, 300);
    // An unsigned element read into a signed type is the wrong type, even though 300 would fit in
    // int32_t.
    EXPECT_EQ(reader.Get(other_sign), CHIP_ERROR_WRONG_TLV_TYPE);
    EXPECT_EQ(reader.Get(boolean), CHIP_ERROR_WRONG_TLV_TYPE);
    // Moves on to the signed element, the one-byte -1.
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    uint64_t unsigned_value = 0;
    int8_t signed_value = 0;
    // A signed element is refused by an unsigned type whatever its value.
    EXPECT_EQ(reader.Get(unsigned_value), CHIP_ERROR_WRONG_TLV_TYPE);
    EXPECT_EQ(reader.Get(signed_value), CHIP_NO_ERROR);
    EXPECT_EQ(signed_value, -1);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    char five[5], six[6];
    // GetString needs room for a terminator: five characters need six bytes.
    EXPECT_EQ(reader.GetString(five, sizeof(five)), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(reader.GetString(six, sizeof(six)), CHIP_NO_ERROR);
    EXPECT_STREQ(six, "Hello");
    uint8_t octets[4];
    // GetBytes is refused because 4 bytes cannot hold the 5-byte value.
    EXPECT_EQ(reader.GetBytes(octets, sizeof(octets)), CHIP_ERROR_BUFFER_TOO_SMALL);
    ByteSpan span;
    // A span needs no buffer, so it reads the value of any length.
    EXPECT_EQ(reader.Get(span), CHIP_NO_ERROR);
    EXPECT_EQ(span.size(), 5u);
    TLVType outer;
    // A string is not a container, so it cannot be entered.
    EXPECT_EQ(reader.EnterContainer(outer), CHIP_ERROR_INCORRECT_STATE);
}

// An 8-byte buffer is used so that one element fits, the next does not, and a last, smaller one
// fills the buffer exactly.
TEST(TlvWriting, AFullBufferRefusesTheWholeElementAndKeepsWhatWasWritten) {
    uint8_t buffer[8];
    TLVWriter writer;
    writer.Init(buffer);
    // Worked example: 0x12345678 takes code 2, so control byte 0x26, one tag byte and four value
    // bytes make 6.
    ASSERT_EQ(writer.Put(ContextTag(1), uint32_t(0x12345678)), CHIP_NO_ERROR);  // 6 bytes
    // The string's head alone, one control byte, one tag byte and one length byte, brings the
    // total to 9, which is over 8.
    EXPECT_EQ(writer.PutString(ContextTag(2), "abc"), CHIP_ERROR_BUFFER_TOO_SMALL);
    // 1 + 1 + 2 = 4 more bytes would make 10, so the whole element is refused.
    EXPECT_EQ(writer.Put(ContextTag(2), uint16_t(0x1234)), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(writer.GetLengthWritten(), 6u);
    // A boolean needs only its control byte 0x29 and its tag, so 6 + 2 fills the 8 bytes exactly.
    ASSERT_EQ(writer.PutBoolean(ContextTag(3), true), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(buffer, writer.GetLengthWritten()), "2601785634122903");
}

TEST(TlvWriting, TagsMustSuitTheirContainerAndContainersMustClose) {
    uint8_t buffer[32];
    TLVWriter writer;
    writer.Init(buffer);
    TLVType outer, inner;
    ASSERT_EQ(writer.StartContainer(AnonymousTag(), kTLVType_Structure, outer), CHIP_NO_ERROR);
    // A structure member must carry a tag.
    EXPECT_EQ(writer.Put(AnonymousTag(), uint8_t(1)), CHIP_ERROR_INVALID_TLV_TAG);
    ASSERT_EQ(writer.StartContainer(ContextTag(0), kTLVType_Array, inner), CHIP_NO_ERROR);
    // An array element must be anonymous.
    EXPECT_EQ(writer.Put(ContextTag(1), uint8_t(1)), CHIP_ERROR_INVALID_TLV_TAG);
    // Refused while two containers are open, but the writer can still be used, as the lines below
    // show.
    EXPECT_EQ(writer.Finalize(), CHIP_ERROR_TLV_CONTAINER_OPEN);
    ASSERT_EQ(writer.EndContainer(inner), CHIP_NO_ERROR);
    ASSERT_EQ(writer.EndContainer(outer), CHIP_NO_ERROR);
    // No container is open any more, so there is nothing left to end.
    EXPECT_EQ(writer.EndContainer(outer), CHIP_ERROR_INCORRECT_STATE);
    // Refused before anything is written, so the output below is not affected.
    EXPECT_EQ(writer.StartContainer(AnonymousTag(), kTLVType_UTF8String, outer), CHIP_ERROR_WRONG_TLV_TYPE);
    EXPECT_EQ(writer.Finalize(), CHIP_NO_ERROR);
    // Only the accepted elements appear: the structure start, the array with context tag 0 (0x20 |
    // 0x16), and two end markers.
    EXPECT_EQ(to_hex(buffer, writer.GetLengthWritten()), "1536001818");
}

TEST(TlvWriting, IntegersTakeTheSmallestWidthUnlessTheSizeIsKept) {
    struct Case {
        std::function<CHIP_ERROR(TLVWriter&)> put;
        const char* encoding;
    } cases[] = {
        {[](TLVWriter& w) { return w.Put(AnonymousTag(), uint32_t(255)); }, "04ff"},
        {[](TLVWriter& w) { return w.Put(AnonymousTag(), uint32_t(256)); }, "050001"},
        {[](TLVWriter& w) { return w.Put(AnonymousTag(), uint64_t(0x100000000)); }, "070000000001000000"},
        {[](TLVWriter& w) { return w.Put(AnonymousTag(), int64_t(-129)); }, "017fff"},
        {[](TLVWriter& w) { return w.Put(AnonymousTag(), int16_t(42), true); }, "012a00"},
        {[](TLVWriter& w) { return w.Put(AnonymousTag(), uint32_t(1), true); }, "0601000000"},
    };
    // Compared directly, because these expected strings contain no spaces.
    for (const Case& c : cases) EXPECT_EQ(write(c.put), c.encoding);
}

}  // namespace
