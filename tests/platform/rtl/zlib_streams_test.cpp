#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <zlib.h>

#include "rtl/zlib_streams.h"
#include "support/plain_stream.h"

namespace {

using rtl::TBytes;
using rtl::TSeekOrigin;
using rtl::TZCompressionLevel;

// About 1 MiB of definition-like text with varied numbers, made from a fixed seed.
const TBytes& FixtureText() {
  static const TBytes text = [] {
    std::string s;
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    while (s.size() < (1u << 20)) {
      s += "{\"Type\":\"TMeshDef\",\"Name\":\"Mesh" + std::to_string(next() % 1000) + "\",\"Positions\":[";
      for (int i = 0; i < 12; ++i)
        s += (i ? "," : "") + std::to_string(next() % 2000) + "." + std::to_string(next() % 10000000);
      s += "],\"Visible\":" + std::string(next() % 2 ? "true" : "false") + "},\n";
    }
    s.resize(1u << 20);
    return TBytes(s.begin(), s.end());
  }();
  return text;
}

// zlib's own one-shot deflate of the whole input.
TBytes ZlibDeflate(const TBytes& AData, int ALevel, int AWindowBits = 15) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, ALevel, Z_DEFLATED, AWindowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  TBytes out(deflateBound(&z, AData.size()) + 32);
  z.next_in = const_cast<Bytef*>(AData.data());
  z.avail_in = static_cast<uInt>(AData.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TBytes ReadAll(rtl::TStream& AStream) {
  rtl::TBytesStream sink;
  sink.CopyFrom(AStream, 0);
  return sink.Bytes();
}

TEST(ZLib, Crc32) {
  const char* text = "123456789";
  EXPECT_EQ(rtl::Crc32(0, text, 9), 0xCBF43926u);
  EXPECT_EQ(rtl::Crc32(rtl::Crc32(0, text, 4), text + 4, 5), 0xCBF43926u);
  EXPECT_EQ(rtl::Crc32(0, nullptr, 0), 0u);
}

// Long data takes the folded path (64 bytes and more), short data and the last bytes zlib's table:
// every length around the fold's steps, at every offset from a 16-byte boundary, from a start and
// continuing a CRC, gives zlib's own value; so does a CRC taken in pieces that split the steps.
TEST(ZLib, Crc32OfEveryLengthAndOffsetIsZlibs) {
  const TBytes& data = FixtureText();
  for (const size_t length : {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 191, 255, 256, 1000, 4103, 65536 + 13})
    for (size_t offset = 0; offset < 16; ++offset)
      for (const uint32_t start : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
        const uLong expected = crc32(start, data.data() + offset, static_cast<uInt>(length));
        EXPECT_EQ(rtl::Crc32(start, data.data() + offset, length), expected)
            << "length " << length << ", offset " << offset << ", start " << start;
      }
  const uLong whole = crc32(0, data.data(), static_cast<uInt>(data.size()));
  EXPECT_EQ(rtl::Crc32(0, data), whole);
  for (const size_t split : {1, 63, 64, 100, 4096, 500000}) {
    const uint32_t head = rtl::Crc32(0, data.data(), split);
    EXPECT_EQ(rtl::Crc32(head, data.data() + split, data.size() - split), whole) << "split at " << split;
  }
  // A run of one byte value, as a package of zeros stores.
  const TBytes zeros(100000, 0);
  EXPECT_EQ(rtl::Crc32(0, zeros), crc32(0, zeros.data(), static_cast<uInt>(zeros.size())));
}

// Adler-32 takes 32-byte steps from 64 bytes on and reduces its sums every 5,536 bytes: every length
// around both, at every offset, from a start and continuing a sum, gives zlib's own value; so does
// a run of 0xFF, the byte that comes nearest to overflowing the sums.
TEST(ZLib, Adler32OfEveryLengthAndOffsetIsZlibs) {
  const TBytes& data = FixtureText();
  for (const size_t length :
       {0, 1, 31, 32, 63, 64, 65, 95, 96, 97, 5535, 5536, 5537, 5552, 5600, 11072, 65536 + 13})
    for (size_t offset = 0; offset < 32; ++offset)
      for (const uint32_t start : {1u, 0x12340567u, 0xFFF0FFF0u}) {
        const uLong expected = adler32(start, data.data() + offset, static_cast<uInt>(length));
        EXPECT_EQ(rtl::Adler32(start, data.data() + offset, length), expected)
            << "length " << length << ", offset " << offset << ", start " << start;
      }
  EXPECT_EQ(rtl::Adler32(1, data.data(), data.size()),
            adler32(1, data.data(), static_cast<uInt>(data.size())));
  const TBytes high(200000, 0xFF);
  EXPECT_EQ(rtl::Adler32(0xFFF0FFF0u, high.data(), high.size()),
            adler32(0xFFF0FFF0u, high.data(), static_cast<uInt>(high.size())));
}

// The stream checks a zlib body's Adler-32 itself (gzip's CRC stays zlib's): however the input
// arrives, a body reads whole, and a change to any byte of its trailer is refused in zlib's words,
// also after the stream restarted from its start.
TEST(ZLib, TheTrailersCheckIsVerifiedHoweverTheInputArrives) {
  const TBytes text(FixtureText().begin(), FixtureText().begin() + 200000);
  for (const int format : {15, rtl::ZGzip})
    for (const int bits : {format, rtl::ZAutoDetect})
      for (const int flipped : {-1, 1, 2, 3, 4})
        for (const int64_t piece : {int64_t{0}, int64_t{1}, int64_t{3}, int64_t{4096}}) {
          SCOPED_TRACE(testing::Message() << "format " << format << ", window bits " << bits
                                          << ", trailer byte " << flipped << ", pieces of " << piece);
          TBytes body = ZlibDeflate(text, 6, format);
          // A gzip trailer is the CRC and then the size: the CRC's bytes are the four before it.
          if (flipped > 0)
            body[body.size() - static_cast<size_t>(flipped) - (format == rtl::ZGzip ? 4 : 0)] ^= 0x10;
          rtl::TBytesStream memory(body);
          vtest::TPlainStream pieces(body, piece);
          rtl::TStream* source = piece == 0 ? static_cast<rtl::TStream*>(&memory) : &pieces;
          rtl::TZDecompressionStream decompressor(source, bits);
          for (int pass = 0; pass < 2; ++pass) {
            decompressor.SetPosition(0);
            if (flipped < 0) {
              EXPECT_TRUE(ReadAll(decompressor) == text);
              continue;
            }
            try {
              ReadAll(decompressor);
              ADD_FAILURE() << "a changed trailer was read";
            } catch (const rtl::EZDecompressionError& error) {
              EXPECT_EQ(error.Message(), "incorrect data check");
            }
          }
        }
}

// However the text is fed in, the output is zlib's own for the same parameters.
TEST(ZLib, CompressionMatchesZlibForEveryChunkSize) {
  const TBytes& text = FixtureText();
  struct Case {
    int Level;
    int WindowBits;
  } cases[] = {{1, 15}, {-1, 15}, {9, 15}, {-1, rtl::ZGzip}, {6, rtl::ZRawDeflate}};
  for (const Case& c : cases) {
    const TBytes expected = ZlibDeflate(text, c.Level, c.WindowBits);
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
      rtl::TBytesStream output;
      {
        rtl::TZCompressionStream compressor(&output, c.Level, c.WindowBits);
        for (size_t at = 0; at < text.size(); at += chunk)
          compressor.WriteBuffer(text.data() + at, static_cast<int64_t>(std::min(chunk, text.size() - at)));
        EXPECT_EQ(compressor.GetSize(), static_cast<int64_t>(text.size()));
        compressor.Finish();
      }
      EXPECT_TRUE(output.Bytes() == expected)
          << "level " << c.Level << " bits " << c.WindowBits << " chunk " << chunk;
    }
  }
}

TEST(ZLib, DestructorFinishesAndLevelsAreZlibs) {
  const TBytes data(1000, 'a');
  rtl::TBytesStream output;
  {
    rtl::TZCompressionStream compressor(&output, TZCompressionLevel::clMax);
    compressor.WriteBuffer(data.data(), 1000);
  }
  EXPECT_EQ(output.Bytes(), ZlibDeflate(data, 9));
  EXPECT_EQ(rtl::ZCompress(data, TZCompressionLevel::clNone), ZlibDeflate(data, 0));

  rtl::TBytesStream sink;
  EXPECT_THROW(rtl::TZCompressionStream(&sink, 10), rtl::EZCompressionError);
  rtl::TZCompressionStream compressor(&sink);
  uint8_t byte = 0;
  EXPECT_THROW(compressor.Read(&byte, 1), rtl::EZCompressionError);
  EXPECT_THROW(compressor.Seek(1, TSeekOrigin::soBeginning), rtl::EZCompressionError);
  compressor.Finish();
  EXPECT_THROW(compressor.WriteBuffer(&byte, 1), rtl::EZCompressionError);
}

// windowBits 32 takes a zlib or a gzip body; what follows the body stays in the source, which
// stands right after the body.
TEST(ZLib, DecompressionStopsAtTheEndOfTheData) {
  const TBytes& text = FixtureText();
  for (const int bits : {15, rtl::ZGzip}) {
    TBytes source = {'h', 'd', 'r'};
    const TBytes body = ZlibDeflate(text, 6, bits);
    source.insert(source.end(), body.begin(), body.end());
    source.insert(source.end(), {'t', 'a', 'i', 'l'});
    rtl::TBytesStream input(source);
    input.SetPosition(3);
    rtl::TZDecompressionStream decompressor(&input, rtl::ZAutoDetect);
    EXPECT_EQ(decompressor.GetSize(), -1);
    EXPECT_TRUE(ReadAll(decompressor) == text) << bits;
    uint8_t byte;
    EXPECT_EQ(decompressor.Read(&byte, 1), 0);
    EXPECT_EQ(input.GetPosition(), static_cast<int64_t>(3 + body.size()));
    char tail[4];
    input.ReadBuffer(tail, 4);
    EXPECT_EQ(std::string(tail, 4), "tail");
  }
}

TEST(ZLib, DecompressionSeeks) {
  const TBytes& text = FixtureText();
  const TBytes body = ZlibDeflate(text, 6);
  rtl::TBytesStream input(body);
  rtl::TZDecompressionStream decompressor(&input);
  EXPECT_EQ(decompressor.Seek(300000, TSeekOrigin::soBeginning), 300000);
  uint8_t bytes[4];
  decompressor.ReadBuffer(bytes, 4);
  EXPECT_EQ(std::memcmp(bytes, text.data() + 300000, 4), 0);
  EXPECT_EQ(decompressor.Seek(10, TSeekOrigin::soCurrent), 300014);
  EXPECT_THROW(decompressor.Seek(5, TSeekOrigin::soBeginning), rtl::EZDecompressionError);
  EXPECT_THROW(decompressor.Seek(0, TSeekOrigin::soEnd), rtl::EZDecompressionError);
  EXPECT_EQ(decompressor.Seek(0, TSeekOrigin::soBeginning), 0);
  EXPECT_TRUE(ReadAll(decompressor) == text);
  // A seek past the end stops there.
  decompressor.SetPosition(0);
  EXPECT_EQ(decompressor.Seek(int64_t{1} << 30, TSeekOrigin::soBeginning), static_cast<int64_t>(text.size()));
  EXPECT_THROW(decompressor.Write(bytes, 1), rtl::EZDecompressionError);
}

TEST(ZLib, BadBodiesRaise) {
  const TBytes body = ZlibDeflate(FixtureText(), 6);
  TBytes corrupt = body;
  corrupt[body.size() / 2] ^= 0xFF;
  TBytes badChecksum = body;
  badChecksum.back() ^= 1;
  // A zlib header asking for preset dictionary 1 (FDICT set, check bits valid).
  const TBytes dictionary = {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00};
  struct Case {
    const char* Name;
    TBytes Data;
  } cases[] = {
      {"truncated", TBytes(body.begin(), body.begin() + static_cast<long>(body.size() / 2))},
      {"corrupt", corrupt},
      {"checksum", badChecksum},
      {"dictionary", dictionary},
      {"empty", {}},
      {"not zlib", {'h', 'e', 'l', 'l', 'o'}},
  };
  for (const Case& c : cases) {
    rtl::TBytesStream input(c.Data);
    rtl::TZDecompressionStream decompressor(&input, rtl::ZAutoDetect);
    EXPECT_THROW(ReadAll(decompressor), rtl::EZDecompressionError) << c.Name;
    EXPECT_THROW(rtl::ZDecompress(c.Data), rtl::EZDecompressionError) << c.Name;
  }
}


// Reads in pieces of APiece bytes, as the loaders do.
TBytes ReadInPieces(rtl::TStream& AStream, int64_t APiece) {
  TBytes out;
  TBytes piece(static_cast<size_t>(APiece));
  for (int64_t read; (read = AStream.Read(piece.data(), APiece)) > 0;)
    out.insert(out.end(), piece.begin(), piece.begin() + read);
  return out;
}

// Runs of zeros whose size puts the end of a 64 KiB read at the end of the input: inflate has
// used up all input and still holds output (or the end of the stream), and must be asked again
// before the source's end counts as data that ends early. Zeros are also deflate's densest data
// (about 1,030:1), which no reader may refuse for its ratio.
TEST(ZLib, ZeroRunsAtReadBoundariesInflateWhole) {
  constexpr int64_t Piece = 64 * 1024;
  for (const int64_t k : {1, 2, 3, 8, 16}) {
    for (const int64_t delta : {-3, -1, 0, 1, 2}) {
      const TBytes zeros(static_cast<size_t>(k * Piece + delta), 0);
      for (const int level : {1, 6, 9}) {
        for (const int bits : {15, rtl::ZRawDeflate}) {
          SCOPED_TRACE(testing::Message() << zeros.size() << " zeros, level " << level << ", window bits " << bits);
          const TBytes packed = ZlibDeflate(zeros, level, bits);
          rtl::TBytesStream memory(packed);
          rtl::TZDecompressionStream fromMemory(&memory, bits);
          EXPECT_TRUE(ReadInPieces(fromMemory, Piece) == zeros);
          // A source that is no memory stream is read through the stream's own 64 KiB buffer.
          vtest::TPlainStream plain(packed);
          rtl::TZDecompressionStream fromPlain(&plain, bits);
          EXPECT_TRUE(ReadInPieces(fromPlain, Piece) == zeros);
          EXPECT_TRUE(rtl::ZDecompress(packed, bits, static_cast<int64_t>(zeros.size())) == zeros);
        }
      }
    }
  }
}

// Asking inflate again before more input does not hide a real end: data cut anywhere in its last
// bytes (the checksum, the final block) still ends early, from either kind of source.
TEST(ZLib, TruncatedDataStillEndsEarly) {
  const TBytes zeros(size_t{4} * 64 * 1024, 0);
  const TBytes packed = ZlibDeflate(zeros, 6);
  for (size_t cut = 1; cut <= 6; ++cut) {
    const TBytes truncated(packed.begin(), packed.end() - static_cast<long>(cut));
    rtl::TBytesStream memory(truncated);
    vtest::TPlainStream plain(truncated);
    for (rtl::TStream* source : {static_cast<rtl::TStream*>(&memory), static_cast<rtl::TStream*>(&plain)}) {
      rtl::TZDecompressionStream decompressor(source);
      try {
        ReadInPieces(decompressor, 64 * 1024);
        ADD_FAILURE() << "data cut by " << cut << " bytes was read whole";
      } catch (const rtl::EZDecompressionError& error) {
        EXPECT_EQ(error.Message(), "The compressed data ends early") << cut;
      }
    }
  }
}

// ZDecompress's maximum is checked as output is produced, one byte past it at most.
TEST(ZLib, OneShotMaximumStopsOutputAsItIsProduced) {
  const TBytes zeros(size_t{3} << 20, 0);
  const TBytes packed = rtl::ZCompress(zeros, TZCompressionLevel::clMax);
  EXPECT_TRUE(rtl::ZDecompress(packed, 15, static_cast<int64_t>(zeros.size())) == zeros);
  try {
    rtl::ZDecompress(packed, 15, 1000);
    ADD_FAILURE() << "output beyond the maximum was accepted";
  } catch (const rtl::EZDecompressionError& error) {
    EXPECT_EQ(error.Message(), "The decompressed data is larger than its 1000 bytes");
  }
  EXPECT_EQ(rtl::SizeLimitText(int64_t{512} << 20, "a zip entry", "rtl::SetMaxZipEntrySize"),
            "the 512 MiB limit for a zip entry; raise it with rtl::SetMaxZipEntrySize");
  EXPECT_EQ(rtl::SizeLimitText(1000, "a .v3d body", "SetV3DMaxBodySize"),
            "the 1000-byte limit for a .v3d body; raise it with SetV3DMaxBodySize");
  EXPECT_EQ(rtl::SizeLimitText(3072, "x", "y"), "the 3 KiB limit for x; raise it with y");
}

// A declared size is only a claim: the output grows with the data that arrives. A 110-byte zip
// entry declaring 512 MiB over no data took 525 MiB before it was refused.
TEST(ZLib, DeclaredOutputGrowsWithTheData) {
  // Zeros with marks at the first steps, around the first reservation's end and at a later step.
  TBytes marked(size_t{10} << 20, 0);
  for (const size_t at : {size_t{0}, size_t{64} << 10, size_t{128} << 10, (size_t{1} << 20) - 1,
                          size_t{1} << 20, size_t{9} << 20, marked.size() - 1})
    marked[at] = uint8_t(at % 251 + 1);
  const TBytes packed = rtl::ZCompress(marked, TZCompressionLevel::clFastest, rtl::ZRawDeflate);
  const TBytes empty = rtl::ZCompress({}, TZCompressionLevel::clDefault, rtl::ZRawDeflate);
  const int64_t size = int64_t(marked.size()), lie = int64_t{512} << 20;
  struct TCase {
    const char* Name;
    const TBytes& Data;
    int64_t Declared;
    const TBytes* Expected; // nullptr when more output than declared raises
  };
  const TBytes none;
  const TCase cases[] = {
      {"nothing declared as 512 MiB", empty, lie, &none},
      {"10 MiB declared exactly", packed, size, &marked},
      {"10 MiB declared as 512 MiB", packed, lie, &marked},
      {"10 MiB declared a byte short", packed, size - 1, nullptr},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    if (!test.Expected) {
      EXPECT_THROW(rtl::ZDecompressDeclared(test.Data, rtl::ZRawDeflate, test.Declared),
                   rtl::EZDecompressionError);
      continue;
    }
    const TBytes output = rtl::ZDecompressDeclared(test.Data, rtl::ZRawDeflate, test.Declared);
    EXPECT_TRUE(output == *test.Expected);
    if (test.Expected->empty()) {
      EXPECT_LE(output.capacity(), size_t{1} << 20) << "memory taken for a size nothing backs";
    }
  }

  // What the output makes present and reserves ahead of the data, as data arrives in the pieces
  // inflate gives: the whole room each time (data that packs densely), or less.
  struct TArrival {
    const char* Name;
    int64_t Declared;
    int64_t Piece; // 0: the whole room
  };
  const TArrival arrivals[] = {
      {"512 MiB declared, rooms filled", lie, 0},
      {"512 MiB declared, 48 KiB pieces", lie, 48 << 10},
      {"10 MiB declared, rooms filled", size, 0},
  };
  for (const TArrival& test : arrivals) {
    SCOPED_TRACE(test.Name);
    rtl::TDeclaredOutput output(test.Declared);
    for (int64_t arrived = 0; arrived < (int64_t{24} << 20);) {
      const std::span<uint8_t> room = output.Room();
      const int64_t ahead = output.Present() - arrived;
      ASSERT_LE(ahead, std::max<int64_t>(arrived, 64 << 10)) << "present ahead of " << arrived << " bytes";
      if (arrived < (int64_t{1} << 20)) {
        ASSERT_LE(output.Reserved(), int64_t{1} << 20) << "reserved ahead of " << arrived << " bytes";
      }
      if (room.empty())
        break;
      const int64_t piece =
          test.Piece ? std::min<int64_t>(test.Piece, int64_t(room.size())) : int64_t(room.size());
      output.Arrived(piece);
      arrived += piece;
    }
  }
}

TEST(ZLib, OneShotHelpers) {
  const TBytes& text = FixtureText();
  EXPECT_TRUE(rtl::ZDecompress(rtl::ZCompress(text)) == text);
  const TBytes raw = rtl::ZCompress(text, TZCompressionLevel::clFastest, rtl::ZRawDeflate);
  EXPECT_TRUE(rtl::ZDecompress(raw, rtl::ZRawDeflate, static_cast<int64_t>(text.size())) == text);
  EXPECT_THROW(rtl::ZDecompress(raw, rtl::ZRawDeflate, static_cast<int64_t>(text.size()) - 1),
               rtl::EZDecompressionError);
  EXPECT_EQ(rtl::ZDecompress(rtl::ZCompress({})), TBytes());
}

TEST(ZLib, OwnedSourceIsFreed) {
  auto* input = new rtl::TBytesStream(rtl::ZCompress(TBytes{1, 2, 3}));
  rtl::TZDecompressionStream decompressor(input, 15, true);
  EXPECT_EQ(ReadAll(decompressor), (TBytes{1, 2, 3}));
}

} // namespace
