// The library's end of the reader's socket: what arrived together is received in pieces of
// any size, a page too large for the inbox goes straight to its place, and the deadline,
// the end of the stream and bytes left unasked are told apart.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/pdf/readerprotocol.h"
#include "platform/uniquefd.h"

namespace {

using pdfreader::Clock;
using pdfreader::Inbox;

struct SocketPair {
  SocketPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    library.Reset(ends[0]);
    reader.Reset(ends[1]);
  }
  UniqueFd library, reader;
};

Clock::time_point InAMinute() { return Clock::now() + std::chrono::minutes(1); }

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

TEST(ReaderInboxTest, RepliesSentTogetherAreReceivedPieceByPiece) {
  // A reply, a small page and a page larger than the inbox holds, sent as one write.
  for (const size_t large : {size_t{100}, size_t{200 * 1024}}) {
    SCOPED_TRACE(large);
    SocketPair pair;
    const std::string sent = Pattern(12 + 12 + 40 + 12 + large);
    std::thread writer([&] { ASSERT_TRUE(pdfreader::SendAll(pair.reader.get(), sent.data(), sent.size())); });
    Inbox inbox;
    inbox.ExpectWait();
    std::string received;
    bool timedOut = true;
    for (const size_t piece : {size_t{12}, size_t{12}, size_t{40}, size_t{12}, large}) {
      std::vector<char> part(piece);
      ASSERT_TRUE(inbox.Receive(pair.library.get(), part.data(), piece, InAMinute(), &timedOut));
      EXPECT_FALSE(timedOut);
      received.append(part.begin(), part.end());
    }
    writer.join();
    EXPECT_EQ(received, sent);
    EXPECT_FALSE(inbox.Holds());
  }
}

TEST(ReaderInboxTest, BytesBeyondWhatWasAskedForAreHeldForTheCallerToSee) {
  SocketPair pair;
  ASSERT_TRUE(pdfreader::SendAll(pair.reader.get(), "0123456789ab+", 13));
  Inbox inbox;
  char reply[12];
  bool timedOut = true;
  ASSERT_TRUE(inbox.Receive(pair.library.get(), reply, sizeof reply, InAMinute(), &timedOut));
  EXPECT_TRUE(inbox.Holds());
  inbox.Clear();
  EXPECT_FALSE(inbox.Holds());
}

TEST(ReaderInboxTest, TheDeadlineAndTheEndOfTheStreamAreToldApart) {
  SocketPair pair;
  Inbox inbox;
  char reply[12];
  bool timedOut = false;
  EXPECT_FALSE(
      inbox.Receive(pair.library.get(), reply, sizeof reply, Clock::now() + std::chrono::milliseconds(50), &timedOut));
  EXPECT_TRUE(timedOut);
  // Half a reply, then the reader is gone.
  ASSERT_TRUE(pdfreader::SendAll(pair.reader.get(), "012345", 6));
  pair.reader.Reset();
  EXPECT_FALSE(inbox.Receive(pair.library.get(), reply, sizeof reply, InAMinute(), &timedOut));
  EXPECT_FALSE(timedOut);
}

TEST(ReaderInboxTest, WhatHasArrivedIsTakenAlsoPastTheDeadline) {
  SocketPair pair;
  ASSERT_TRUE(pdfreader::SendAll(pair.reader.get(), "0123456789ab", 12));
  Inbox inbox;
  inbox.ExpectWait();
  char reply[12];
  bool timedOut = true;
  EXPECT_TRUE(
      inbox.Receive(pair.library.get(), reply, sizeof reply, Clock::now() - std::chrono::seconds(1), &timedOut));
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(std::string(reply, sizeof reply), "0123456789ab");
}

}  // namespace
