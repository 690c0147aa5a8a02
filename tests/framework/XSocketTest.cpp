// Time-limited socket transfers, the error texts, and the inert log client.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

#include "framework/LogClient.h"
#include "framework/XSocket.h"

namespace {

// A connected pair over the loopback: client_ (the socket under test) and peer_.
class SocketPairTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, and GetSockName reads back which one. Connect
  // completes through the listen backlog, so Accept afterwards pairs peer_ with client_.
  void SetUp() override {
    AfxSocketInit();
    ASSERT_TRUE(listener_.Create(0, "127.0.0.1"));
    ASSERT_TRUE(listener_.Listen());
    CString address;
    UINT port = 0;
    ASSERT_TRUE(listener_.GetSockName(address, port));
    ASSERT_TRUE(client_.Connect("127.0.0.1", port));
    ASSERT_TRUE(listener_.Accept(peer_));
  }
  CSocket listener_, peer_;
  CXSocket client_;
};

TEST_F(SocketPairTest, SendAndReceiveWithinTheTimeOut) {
  // Sending zero bytes returns 0 rather than an error. The last argument is 1 here, against 0 in
  // the tests that expect the transfer to give up.
  EXPECT_EQ(client_.Send("", 0, 0, 1), 0);
  const char text[] = "hello";
  EXPECT_EQ(client_.Send(text, 5, 0, 1), 5);
  char buf[16] = {};
  EXPECT_EQ(peer_.Receive(buf, sizeof buf), 5);
  EXPECT_EQ(peer_.Send("abc", 3), 3);
  EXPECT_EQ(client_.Receive(buf, sizeof buf, 0, 1), 3);
  peer_.Close();
  // A closed peer reads as 0, which sets it apart from the -1 of a time-out.
  EXPECT_EQ(client_.Receive(buf, sizeof buf, 0, 1), 0);  // the peer has closed
}

TEST_F(SocketPairTest, ReceiveGivesUpWhenThePeerSendsNothing) {
  char buf[16];
  // With nothing sent by the peer, Receive returns -1, sets WSAETIMEDOUT, and leaves "Timeout" as
  // the last-error text.
  EXPECT_EQ(client_.Receive(buf, sizeof buf, 0, 0), -1);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_EQ(std::string(CXSocket::GetLastErrorMessage()), "Timeout");
}

TEST_F(SocketPairTest, SendGivesUpWhenThePeerReadsNothing) {
  // Small send and receive buffers fill after little data, so SendChunk soon cannot write any
  // more.
  int small = 4096;
  ::setsockopt(client_.m_hSocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(peer_.m_hSocket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::vector<char> block(1 << 16, 'x');
  int result = 0;
  // The loop stops at the first non-positive result, which must be -2; Send then reports the same
  // stall as -1.
  while ((result = client_.SendChunk(block.data(), static_cast<int>(block.size()), 0, 0)) > 0) {
  }
  EXPECT_EQ(result, -2);
  EXPECT_EQ(client_.Send(block.data(), static_cast<int>(block.size()), 0, 0), -1);
}

TEST(XSocketTest, ErrorTexts) {
  EXPECT_EQ(std::string(CXSocket::GetErrorMessage(10044)), "Socket type not supported fot this address family");
  EXPECT_EQ(std::string(CXSocket::GetErrorMessage(10035)),
            "Socket marked as non-blocking and operation cannot be completed immediately");
  // A code without its own text falls back to "Error code : " followed by the number.
  EXPECT_EQ(std::string(CXSocket::GetErrorMessage(12345)), "Error code : 12345");
}

TEST(LogClientTest, EveryCallSucceedsWithoutAServer) {
  // The .invalid domain never resolves, so true results here mean that no call needs a server; the
  // socket stays unopened, with port 0 and an empty address.
  CLogClient client("nowhere.invalid", 800, 3, 1001);
  EXPECT_TRUE(client.IsConnected());
  EXPECT_TRUE(client.ConnectToLogServer());
  CLogEntry entry;
  EXPECT_TRUE(client.WriteToLog(entry, 0));
  EXPECT_TRUE(client.WriteToLog(0, "J", "S", "U", "M", CLogEntry::ErrorEvent, CLogEntry::MessageLog, 0, 0));
  EXPECT_TRUE(client.DisconnectFromLogServer());
  EXPECT_TRUE(client.IsConnected());
  CLogClientSocket socket(&client, "nowhere.invalid", 800, 0, 0);
  EXPECT_TRUE(socket.IsConnected());
  EXPECT_TRUE(socket.ConnectToLogServer());
  EXPECT_TRUE(socket.WriteToLog(entry));
  EXPECT_EQ(socket.GetServerPort(), 0);
  EXPECT_EQ(std::string(socket.GetServerAddress()), "");
  EXPECT_EQ(socket.m_hSocket, INVALID_SOCKET);
}

}  // namespace
