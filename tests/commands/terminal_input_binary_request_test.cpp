#include "commands/terminal_input_binary_request.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <msgpack.hpp>

namespace plax::commands {
namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

/// One MessagePack message written by `write`.
std::string message(const std::function<void(Packer&)>& write) {
  msgpack::sbuffer buffer;
  Packer packer(&buffer);
  write(packer);
  return std::string(buffer.data(), buffer.size());
}

void bin(Packer& p, std::string_view bytes) {
  p.pack_bin(static_cast<uint32_t>(bytes.size()));
  p.pack_bin_body(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

/// The three required fields as map entries (the map header is the caller's).
void required(Packer& p, int64_t id = 4, uint64_t epoch = 2) {
  p.pack(std::string("terminalId"));
  p.pack(id);
  p.pack(std::string("expectedRunEpoch"));
  p.pack(epoch);
  p.pack(std::string("data"));
  bin(p, "ls\r");
}

const TerminalInputWriteBinaryRequest kPlain{4, 2, "ls\r", std::nullopt, false, std::nullopt};

TEST(TerminalInputBinaryRequest, MapAndArrayFormsDecodeTheSameRequest) {
  const auto map = decode_terminal_input_binary_request(message([](Packer& p) {
    p.pack_map(4);
    required(p);
    p.pack(std::string("clientVersion"));  // unknown: skipped whatever its type
    p.pack_array(1);
    p.pack_nil();
  }));
  ASSERT_TRUE(map.has_value()) << map.error();
  EXPECT_EQ(*map, kPlain);

  const auto array = decode_terminal_input_binary_request(message([](Packer& p) {
    p.pack_array(4);
    p.pack(4);
    p.pack(2);
    bin(p, "ls\r");
    p.pack_nil();
  }));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(*array, kPlain);

  // Numbered keys name fields in table order; data may come as a string.
  const auto numbered = decode_terminal_input_binary_request(message([](Packer& p) {
    p.pack_map(5);
    p.pack(0);
    p.pack(-1);
    p.pack(1);
    p.pack(9);
    p.pack(2);
    p.pack(std::string("é"));
    p.pack(std::string("inputSource"));
    p.pack_map(1);
    p.pack(std::string("mcp"));
    p.pack_nil();
    p.pack(4);
    p.pack(true);
  }));
  ASSERT_TRUE(numbered.has_value()) << numbered.error();
  EXPECT_EQ(numbered->terminal_id, -1);
  EXPECT_EQ(numbered->data, "é");
  EXPECT_EQ(numbered->input_source, ProcessInputSource::Mcp);
  EXPECT_TRUE(numbered->semantic_submission);
}

TEST(TerminalInputBinaryRequest, HumanOperationsDecodeFromMapsAndArrays) {
  auto with_operation = [](const std::function<void(Packer&)>& operation) {
    return decode_terminal_input_binary_request(message([&](Packer& p) {
      p.pack_map(5);
      required(p);
      p.pack(std::string("inputSource"));
      p.pack(std::string("human"));
      p.pack(std::string("humanOperation"));
      operation(p);
    }));
  };
  const auto begin_map = with_operation([](Packer& p) {
    p.pack_map(3);
    p.pack(std::string("totalBytes"));
    p.pack(20000);
    p.pack(std::string("kind"));
    p.pack(std::string("begin"));
    p.pack(std::string("timeoutMs"));
    p.pack(5000);
  });
  const auto begin_array = with_operation([](Packer& p) {
    p.pack_array(3);
    p.pack(std::string("begin"));
    p.pack(20000);
    p.pack(5000);
  });
  ASSERT_TRUE(begin_map.has_value()) << begin_map.error();
  ASSERT_TRUE(begin_array.has_value()) << begin_array.error();
  EXPECT_EQ(begin_map->human_operation, HumanInputOperation(HumanInputBegin{20000, 5000}));
  EXPECT_EQ(*begin_map, *begin_array);

  const auto chunk = with_operation([](Packer& p) {
    p.pack_map(3);
    p.pack(std::string("kind"));
    p.pack(1);
    p.pack(std::string("id"));
    bin(p, "human-3");
    p.pack(1);
    p.pack(16384);
  });
  ASSERT_TRUE(chunk.has_value()) << chunk.error();
  EXPECT_EQ(chunk->human_operation, HumanInputOperation(HumanInputChunk{"human-3", 16384}));
  const auto none = with_operation([](Packer& p) { p.pack_nil(); });
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->human_operation.has_value());
}

TEST(TerminalInputBinaryRequest, MalformedMessagesAreRefusedWithTheFirstProblem) {
  struct Case {
    const char* name;
    std::function<void(Packer&)> write;
    std::string_view error_part;
  };
  auto operation = [](const std::function<void(Packer&)>& op) {
    return [op](Packer& p) {
      p.pack_map(4);
      required(p);
      p.pack(std::string("humanOperation"));
      op(p);
    };
  };
  const Case cases[] = {
      {"three-element array",
       [](Packer& p) {
         p.pack_array(3);
         p.pack(4);
         p.pack(2);
         bin(p, "x");
       },
       "invalid length 3"},
      {"seven-element array",
       [](Packer& p) {
         p.pack_array(7);
         for (int i = 0; i < 7; ++i) p.pack_nil();
       },
       "invalid length 7"},
      {"not a container", [](Packer& p) { p.pack(5); }, "invalid type"},
      {"missing data",
       [](Packer& p) {
         p.pack_map(2);
         p.pack(std::string("terminalId"));
         p.pack(1);
         p.pack(std::string("expectedRunEpoch"));
         p.pack(1);
       },
       "missing field `data`"},
      {"duplicate field",
       [](Packer& p) {
         p.pack_map(4);
         required(p);
         p.pack(0);
         p.pack(1);
       },
       "duplicate field `terminalId`"},
      {"nil key",
       [](Packer& p) {
         p.pack_map(4);
         required(p);
         p.pack_nil();
         p.pack(1);
       },
       "invalid field key"},
      {"terminal id above the signed maximum",
       [](Packer& p) {
         p.pack_map(3);
         p.pack(std::string("terminalId"));
         p.pack(uint64_t{1} << 63);
         p.pack(std::string("expectedRunEpoch"));
         p.pack(1);
         p.pack(std::string("data"));
         bin(p, "");
       },
       "terminalId"},
      {"unknown source",
       [](Packer& p) {
         p.pack_map(4);
         required(p);
         p.pack(std::string("inputSource"));
         p.pack(std::string("robot"));
       },
       "unknown variant `robot`, expected one of `human`, `mcp`, `system`, `orchestration`"},
      {"submission not a bool",
       [](Packer& p) {
         p.pack_map(4);
         required(p);
         p.pack(std::string("semanticSubmission"));
         p.pack(1);
       },
       "semanticSubmission"},
      {"data byte above 255",
       [](Packer& p) {
         p.pack_map(3);
         p.pack(std::string("terminalId"));
         p.pack(1);
         p.pack(std::string("expectedRunEpoch"));
         p.pack(1);
         p.pack(std::string("data"));
         p.pack_array(2);
         p.pack(65);
         p.pack(256);
       },
       "data"},
      {"timeout of 2^32", operation([](Packer& p) {
         p.pack_array(3);
         p.pack(std::string("begin"));
         p.pack(20000);
         p.pack(uint64_t{1} << 32);
       }),
       "timeoutMs"},
      {"negative offset", operation([](Packer& p) {
         p.pack_array(3);
         p.pack(std::string("chunk"));
         p.pack(std::string("human-1"));
         p.pack(-1);
       }),
       "negative"},
      {"chunk without offset", operation([](Packer& p) {
         p.pack_map(2);
         p.pack(std::string("kind"));
         p.pack(std::string("chunk"));
         p.pack(std::string("id"));
         p.pack(std::string("human-1"));
       }),
       "missing field `offset`"},
      {"extra key inside an operation", operation([](Packer& p) {
         p.pack_map(3);
         p.pack(std::string("kind"));
         p.pack(std::string("abort"));
         p.pack(std::string("id"));
         p.pack(std::string("human-1"));
         p.pack(std::string("clientVersion"));
         p.pack(2);
       }),
       "unknown field `clientVersion`"},
      {"operation without kind", operation([](Packer& p) {
         p.pack_map(1);
         p.pack(std::string("id"));
         p.pack(std::string("human-1"));
       }),
       "missing field `kind`"},
      {"unknown operation", operation([](Packer& p) {
         p.pack_array(1);
         p.pack(std::string("pause"));
       }),
       "unknown variant `pause`"},
      {"leftover array element", operation([](Packer& p) {
         p.pack_array(3);
         p.pack(std::string("abort"));
         p.pack(std::string("human-1"));
         p.pack(1);
       }),
       "invalid length 2"},
      {"id that is not UTF-8", operation([](Packer& p) {
         p.pack_array(2);
         p.pack(std::string("abort"));
         bin(p, "\xff");
       }),
       "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_terminal_input_binary_request(message(c.write));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_NE(decoded.error().find(c.error_part), std::string::npos) << decoded.error();
  }
}

TEST(TerminalInputBinaryRequest, NegativeRunEpochIsRefused) {
  const auto decoded = decode_terminal_input_binary_request(message([](Packer& p) {
    p.pack_array(4);
    p.pack(-1);
    p.pack(-1);
    bin(p, "");
    p.pack_nil();
  }));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_NE(decoded.error().find("expectedRunEpoch"), std::string::npos) << decoded.error();
}

TEST(TerminalInputBinaryRequest, HugeAnnouncedSizesAndDeepNestingAreRefusedWithoutAllocating) {
  // A byte string header announcing 4 GiB, an array header announcing 4 billion
  // elements, and a value nested far deeper than any request.
  const std::string huge_bin = "\x93\x01\x01\xc6\xff\xff\xff\xff";
  const std::string huge_array = std::string("\xdd\xff\xff\xff\xff", 5);
  std::string deep(64, '\x91');
  deep += '\xc0';
  for (const std::string& bytes : {huge_bin, huge_array, deep, std::string()}) {
    const auto decoded = decode_terminal_input_binary_request(bytes);
    EXPECT_FALSE(decoded.has_value());
  }
  const auto trailing = decode_terminal_input_binary_request(message([](Packer& p) {
                                                               p.pack_array(4);
                                                               p.pack(4);
                                                               p.pack(2);
                                                               bin(p, "ls\r");
                                                               p.pack_nil();
                                                             }) +
                                                             "\xc0");
  EXPECT_FALSE(trailing.has_value());
}

}  // namespace
}  // namespace plax::commands
