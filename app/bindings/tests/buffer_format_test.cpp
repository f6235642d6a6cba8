// The buffer format, both ways, on the byte vectors the interface fixes; and the checks of
// lengths and counts before anything is read or reserved.
#include <limits>

#include "test_support.hpp"
#include "tovrin_bindings/errors.hpp"
#include "tovrin_bindings/records.hpp"

using namespace tovrin_bindings;
using bindings_test::concat;
using bindings_test::hex;
using bindings_test::utf8;
using bindings_test::written;

// Pins the writer's exact bytes and then reads similar bytes back, so a mistake made equally in
// reader and writer does not cancel out.
TEST(BufferFormat, ScalarsAndTextsHaveTheirFixedBytes) {
  struct Row {
    const char* what;
    Bytes bytes;
    Bytes expected;
  };
  const std::vector<Row> rows = {
      {"u16 300", written([](Writer& w) { w.writeU16(300); }), hex("01 2C")},
      {"i32 1", written([](Writer& w) { w.writeI32(1); }), hex("00 00 00 01")},
      {"i32 -2", written([](Writer& w) { w.writeI32(-2); }), hex("FF FF FF FE")},
      {"i64 5", written([](Writer& w) { w.writeI64(5); }), hex("00 00 00 00 00 00 00 05")},
      {"true", written([](Writer& w) { w.writeBool(true); }), hex("01")},
      {"empty text", written([](Writer& w) { writeString(w, ""); }), hex("00 00 00 00")},
      {"abc", written([](Writer& w) { writeString(w, "abc"); }), hex("00 00 00 03 61 62 63")},
      {"absent text", written([](Writer& w) { writeOptionalString(w, std::nullopt); }), hex("00")},
      {"present empty text", written([](Writer& w) { writeOptionalString(w, ""); }), hex("01 00 00 00 00")},
      {"optional i32 5", written([](Writer& w) { writeOptionalInt32(w, 5); }), hex("01 00 00 00 05")},
      {"[a, bc]", written([](Writer& w) {
         // Expected as count 2, then length 1 and 61 for "a", then length 2 and 62 63 for "bc".
         writeSequenceString(w, {"a", "bc"});
       }),
       hex("00 00 00 02 00 00 00 01 61 00 00 00 02 62 63")},
      {"bytes 6F 6B", written([](Writer& w) { writeData(w, hex("6F 6B")); }), hex("00 00 00 02 6F 6B")},
  };
  for (const auto& row : rows) EXPECT_EQ(row.bytes, row.expected) << row.what;

  // Ten hex pairs would be one too many: i32 takes four bytes, u16 two and the flags one each, so
  // the nine here are used up exactly.
  const Bytes scalars = hex("00 00 00 01 01 2C FF 02 00");
  Reader r(scalars);
  EXPECT_EQ(r.readI32(), 1);
  EXPECT_EQ(r.readU16(), 300);
  EXPECT_TRUE(r.readBool()) << "FF reads as true";
  EXPECT_TRUE(r.readBool()) << "02 reads as true";
  EXPECT_FALSE(r.readBool());
  EXPECT_FALSE(r.hasRemaining());

  const Bytes list = hex("00 00 00 02 00 00 00 01 61 00 00 00 02 62 63");
  Reader lr(list);
  EXPECT_EQ(readSequenceString(lr), (std::vector<std::string>{"a", "bc"}));
}

// Covers reads refused before the offset moves and option tags outside 0 and 1.
TEST(BufferFormat, ShortBuffersAndBadTagsFailWithoutMovingOn) {
  const Bytes three = hex("00 00 00");
  Reader r(three);
  EXPECT_INTERFACE_ERROR(r.readI32(), bufferOverflow);
  EXPECT_EQ(r.offset(), 0u) << "a failed read leaves the offset where it was";

  const Bytes tag2 = hex("02 00 00 00 00");
  Reader t(tag2);
  EXPECT_INTERFACE_ERROR(readOptionalString(t), unexpectedOptionalTag);
  // One reader takes both values: the first uses one byte, the absent tag, and the second the
  // other five, a present tag and a zero length.
  const Bytes tags = hex("00 01 00 00 00 00");
  Reader ok(tags);
  EXPECT_EQ(readOptionalString(ok), std::nullopt);
  EXPECT_EQ(readOptionalString(ok), std::optional<std::string>(""));
}

TEST(BufferFormat, LengthsAndCountsAreCheckedAgainstTheRestBeforeAnyAllocation) {
  // The lengths are -1, then 5 with two bytes left, then 2147483647 with one byte left. The first
  // fails the sign test and the others the comparison with the rest.
  const std::vector<std::pair<const char*, Bytes>> rows = {
      {"negative text length", hex("FF FF FF FF 61")},
      {"text longer than the rest", hex("00 00 00 05 61 62")},
      {"huge text length", hex("7F FF FF FF 61")},
  };
  for (const auto& [what, bytes] : rows) {
    Reader r(bytes);
    EXPECT_INTERFACE_ERROR(readString(r), bufferOverflow);
    SCOPED_TRACE(what);
  }
  // A count of two billion attendees in a few bytes fails before reserving anything.
  const Bytes manyAttendees = hex("7F FF FF FF 00 00 00 00 00 00 00 00 00 00");
  // Ten bytes follow the count, which is room for one smallest attendee of 10 bytes, so 2147483647
  // is refused.
  Reader a(manyAttendees);
  EXPECT_INTERFACE_ERROR(readSequenceParsedAttendeeFFI(a), bufferOverflow);
  // The top bit alone is the lowest i32, so this count is negative.
  const Bytes negativeCount = hex("80 00 00 00");
  Reader n(negativeCount);
  EXPECT_INTERFACE_ERROR(readSequenceString(n), bufferOverflow);
  // The same bytes do not hold even one attachment, since 10 / 17 is 0 and a count of 1 would fail
  // too.
  Reader m(manyAttendees);
  EXPECT_INTERFACE_ERROR(readSequenceParsedAttachmentFFI(m), bufferOverflow);
}

TEST(BufferFormat, RecordsMatchTheirExampleBytes) {
  const ParsedAttachmentFFI attachment{"a.txt", "text/plain", 5, 2};
  // Made up of 4 + 5 for the filename, 4 + 10 for the type, 8 for the size and 1 + 4 for the
  // index, 36 in all.
  const Bytes expected = concat({hex("00 00 00 05"), utf8("a.txt"), hex("00 00 00 0A"), utf8("text/plain"),
                                 hex("00 00 00 00 00 00 00 05 01 00 00 00 02")});
  EXPECT_EQ(expected.size(), 36u);
  EXPECT_EQ(written([&](Writer& w) { writeRecord(w, attachment); }), expected);
  Reader r(expected);
  EXPECT_EQ(readParsedAttachmentFFI(r), attachment);

  ParsedAttachmentFFI noIndex = attachment;
  noIndex.partIndex.reset();
  // The present index took five bytes, tag and value; the absent one is a single 00, which brings
  // the record to 32 bytes.
  Bytes shorter(expected.begin(), expected.end() - 5);
  shorter.push_back(0);
  EXPECT_EQ(written([&](Writer& w) { writeRecord(w, noIndex); }), shorter);

  // Fixes the size of an event with nothing set: absent tags, a false flag and two zero counts. A
  // field added to the record changes the 25 below.
  const Bytes emptyEvent = written([](Writer& w) { writeRecord(w, ParsedEventFFI{}); });
  EXPECT_EQ(emptyEvent, hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(emptyEvent.size(), 25u);

  // 404 is 0x0194, and the four zero bytes after it are the length of the empty body.
  EXPECT_EQ(written([](Writer& w) { writeRecord(w, BearerHttpBridgeResponse{404, {}}); }), hex("01 94 00 00 00 00"));
  EXPECT_EQ(written([](Writer& w) {
              writeRecord(w, BearerHttpBridgeResponse{200, utf8("ok")});
            }),
            hex("00 C8 00 00 00 02 6F 6B"));
  const Bytes response = hex("00 C8 00 00 00 02 6F 6B");
  Reader rr(response);
  EXPECT_EQ(readBearerHttpBridgeResponse(rr), (BearerHttpBridgeResponse{200, utf8("ok")}));

  // A bodies record whose buffer ends inside the attachment count.
  const Bytes cut = hex("00 00 00 00");
  // The first two bytes are read as absent texts, which leaves two bytes where the attachment
  // count needs four.
  Reader c(cut);
  EXPECT_INTERFACE_ERROR(readParsedBodiesFFI(c), bufferOverflow);
}

// Separates the two top-level forms: records must use up their buffer exactly, while a plain text
// is the buffer itself.
TEST(BufferFormat, WholeValuesMustFillTheirBufferAndTopLevelTextsHaveNoPrefix) {
  const Bytes record = written([](Writer& w) { writeRecord(w, BearerHttpBridgeResponse{404, {}}); });
  EXPECT_EQ(liftWhole(bindings_test::coreBuffer(record), readBearerHttpBridgeResponse).statusCode, 404);
  Bytes longer = record;
  // One byte past a complete record is enough to be refused, even though the record itself reads
  // well.
  longer.push_back(0);
  EXPECT_INTERFACE_ERROR(liftWhole(bindings_test::coreBuffer(longer), readBearerHttpBridgeResponse), incompleteData);

  EXPECT_EQ(bindings_test::contents(lowerString("abc")), utf8("abc"));
  EXPECT_EQ(lowerString("").size(), 0u);
  EXPECT_EQ(liftString(bindings_test::coreBuffer(utf8("abc"))), "abc");
  EXPECT_EQ(liftString(OwnedBuffer(TovrinCoreBuffer{0, 0, nullptr})), "") << "no data is the empty text";
  // An optional text keeps its tag at top level, since an empty buffer could not tell an absent
  // text from an empty one.
  EXPECT_EQ(bindings_test::contents(lowerOptionalString(std::nullopt)), hex("00"));
  EXPECT_EQ(liftOptionalString(bindings_test::coreBuffer(hex("00"))), std::nullopt);
  EXPECT_EQ(liftOptionalString(bindings_test::coreBuffer(hex("01 00 00 00 00"))), std::optional<std::string>(""));
  EXPECT_EQ(bindings_test::contents(lowerData({})), hex("00 00 00 00")) << "empty bytes still carry their length";
}

TEST(BufferFormat, ATextReadInPlaceKeepsItsBufferUntilItGoes) {
  const std::string big(300000, 'x');
  OwnedBuffer buffer = bindings_test::coreBuffer(utf8(big + "end"));
  // Noted before the move, so that the view can be compared with the original address.
  const auto* data = buffer.raw().data;
  CoreText text = liftText(std::move(buffer));
  EXPECT_FALSE(buffer.hasData());
  // The casts make both sides the same pointer type, and keep the test library from printing a
  // char pointer as a text.
  EXPECT_EQ(static_cast<const void*>(text.view().data()), static_cast<const void*>(data)) << "not copied";
  CoreText moved = std::move(text);
  // The moved-from text must view nothing, as its buffer now belongs to the other object.
  EXPECT_TRUE(text.view().empty());
  EXPECT_EQ(moved.view(), big + "end");

  // Texts of this side, short (inside the string object) or long, survive being moved.
  for (const std::string& own : {std::string("{}"), big}) {
    CoreText a(own);
    CoreText b = std::move(a);
    // Starts empty so that move assignment is tested as well as the move constructor used for b.
    CoreText c;
    c = std::move(b);
    EXPECT_EQ(c.view(), own);
    EXPECT_TRUE(a.view().empty());
  }
  EXPECT_TRUE(liftText(OwnedBuffer(TovrinCoreBuffer{0, 0, nullptr})).view().empty()) << "no data is the empty text";
}

TEST(BufferFormat, ErrorEnumsReadTheirCasesAndRefuseOthers) {
  // An error is an i32 case index followed by its text: index 2, length 1 and 78 for "x".
  const Bytes providerX = hex("00 00 00 02 00 00 00 01 78");
  Reader r(providerX);
  const auto e = readMailBridgeError(r);
  EXPECT_EQ(e.errorCase(), MailBridgeError::Case::ProviderFailed);
  EXPECT_EQ(e.message(), "x");
  // Indexes start at 1 and this enum has three cases, so 0 and 4 are the nearest values outside on
  // either side.
  for (const char* index : {"00 00 00 00", "00 00 00 04"}) {
    const Bytes bad = concat({hex(index), hex("00 00 00 01 78")});
    Reader b(bad);
    EXPECT_INTERFACE_ERROR(readMailBridgeError(b), unexpectedEnumCase);
  }
  const Bytes syncIndex4 = hex("00 00 00 04 00 00 00 00");
  Reader s(syncIndex4);
  EXPECT_INTERFACE_ERROR(readSyncBridgeError(s), unexpectedEnumCase);
  // The limit differs by enum: 3 is refused here but is a valid index for MailBridgeError.
  const Bytes storeIndex3 = hex("00 00 00 03 00 00 00 00");
  Reader st(storeIndex3);
  EXPECT_INTERFACE_ERROR(readStoreBridgeError(st), unexpectedEnumCase);

  EXPECT_EQ(written([](Writer& w) {
              writeBridgeError(w, MailBridgeError(MailBridgeError::Case::UnsupportedProvider, "abc"));
            }),
            hex("00 00 00 03 00 00 00 03 61 62 63"));
  EXPECT_EQ(written([](Writer& w) { writeBridgeError(w, StoreBridgeError(StoreBridgeError::Case::OpenFailed, "")); }),
            hex("00 00 00 01 00 00 00 00"));
  EXPECT_EQ(written([](Writer& w) { writeBridgeError(w, SyncBridgeError(SyncBridgeError::Case::ParseFailed, "")); }),
            hex("00 00 00 02 00 00 00 00"))
      << "the index belongs to the enum, not to the case name";
  // ParseFailed is index 1 here and index 2 in SyncBridgeError above, so an index cannot be shared
  // between enums by case name.
  EXPECT_EQ(
      written([](Writer& w) { writeBridgeError(w, SecurityBridgeError(SecurityBridgeError::Case::ParseFailed, "")); }),
      hex("00 00 00 01 00 00 00 00"));
  EXPECT_EQ(written([](Writer& w) {
              writeBridgeError(w, EwsHttpBridgeError(EwsHttpBridgeError::Case::RequestFailed, "abc"));
            }),
            hex("00 00 00 01 00 00 00 03 61 62 63"));
}

TEST(BufferFormat, ErrorDescriptionsEqualityAndHashing) {
  EXPECT_STREQ(MailBridgeError(MailBridgeError::Case::ProviderFailed, "abc").what(),
               "Tovrin_Mail.MailBridgeError.ProviderFailed(message: \"abc\")");
  // The label inside the parentheses depends on the case: provider here, message for the others
  // tested.
  EXPECT_STREQ(MailBridgeError(MailBridgeError::Case::UnsupportedProvider, "eas").what(),
               "Tovrin_Mail.MailBridgeError.UnsupportedProvider(provider: \"eas\")");
  // Quotes, the backslash and the newline in the text must come out escaped, which keeps the
  // description on one line.
  EXPECT_STREQ(StoreBridgeError(StoreBridgeError::Case::OperationFailed, "a \"b\"\\\n").what(),
               "Tovrin_Mail.StoreBridgeError.OperationFailed(message: \"a \\\"b\\\"\\\\\\n\")");
  const SyncBridgeError open(SyncBridgeError::Case::OpenFailed, "x");
  const SyncBridgeError parse(SyncBridgeError::Case::ParseFailed, "x");
  EXPECT_FALSE(open == parse) << "different cases with the same text differ";
  EXPECT_TRUE(open == SyncBridgeError(SyncBridgeError::Case::OpenFailed, "x"));
  // Two separately built but equal errors must hash alike, or lookups in unordered containers
  // would miss them.
  EXPECT_EQ(std::hash<SyncBridgeError>{}(open),
            std::hash<SyncBridgeError>{}(SyncBridgeError(SyncBridgeError::Case::OpenFailed, "x")));

  EXPECT_STREQ(InterfaceInternalError(InterfaceInternalError::Case::bufferOverflow).what(),
               "Reading the requested value would read past the end of the buffer");
  // For a panic the description is the message passed in, not one of the fixed texts.
  EXPECT_STREQ(InterfaceInternalError::corePanic("boom").what(), "boom");
}
