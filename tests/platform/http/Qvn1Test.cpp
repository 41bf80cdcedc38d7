// This host's address and its name in the form the listener's URL takes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/http/qvn1.h"
#include "tests/platform/http/HttpTestSupport.h"

namespace {

using httptest::ScopedSetting;

std::string nameOf(const void* address, int length, int flags, QVN1_stc_t expected = QVN1_OK) {
    char name[256];
    int size = sizeof name;
    EXPECT_EQ(QVN1_AddressToName(address, length, name, &size, &flags), expected);
    EXPECT_EQ(flags, 0);
    return expected == QVN1_OK ? std::string(name, (size_t)size) : std::string();
}

TEST(Qvn1, AddressOfThisHost) {
    QVN1_protseq_t record;
    EXPECT_EQ(QVN1_QueryProtseq(17, &record, sizeof record), QVN1_E_ARGUMENT);
    EXPECT_EQ(QVN1_QueryProtseq(QVN1_PROTSEQ_IP_TCP, &record, 275), QVN1_E_ARGUMENT);
    ASSERT_EQ(QVN1_QueryProtseq(QVN1_PROTSEQ_IP_TCP, &record, sizeof record), QVN1_OK);
    EXPECT_TRUE(record.family == AF_INET || record.family == AF_INET6);
    EXPECT_EQ(record.addressLength,
              record.family == AF_INET ? (int)sizeof(struct sockaddr_in) : (int)sizeof(struct sockaddr_in6));
    std::string name = nameOf(record.address, record.addressLength, QVN1_NUMERIC);
    EXPECT_EQ(name.rfind("ip.tcp:", 0), 0u) << name;
}

TEST(Qvn1, TheListenAddressWhenItNamesOne) {
    ScopedSetting listen("WBS1_LISTEN_ADDRESS", "192.0.2.7");
    QVN1_protseq_t record;
    ASSERT_EQ(QVN1_QueryProtseq(QVN1_PROTSEQ_IP_TCP, &record, sizeof record), QVN1_OK);
    EXPECT_EQ(nameOf(record.address, record.addressLength, QVN1_NUMERIC), "ip.tcp:192.0.2.7");
}

TEST(Qvn1, NamesNumericAndLookedUp) {
    struct sockaddr_in v4;
    memset(&v4, 0, sizeof v4);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(nameOf(&v4, sizeof v4, QVN1_NUMERIC), "ip.tcp:127.0.0.1");
    EXPECT_EQ(nameOf(&v4, sizeof v4, 0), "ip.tcp:localhost");  // from the hosts file

    struct sockaddr_in6 v6;
    memset(&v6, 0, sizeof v6);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    // The text after the first ':' is a URL host even for IPv6.
    EXPECT_EQ(nameOf(&v6, sizeof v6, QVN1_NUMERIC), "ip.tcp:[::1]");

    char small[8];
    int size = sizeof small;
    int flags = QVN1_NUMERIC;
    EXPECT_EQ(QVN1_AddressToName(&v4, sizeof v4, small, &size, &flags), QVN1_E_SPACE);
    EXPECT_EQ(size, (int)strlen("ip.tcp:127.0.0.1") + 1);
    nameOf(&v4, sizeof v4 - 1, 0, QVN1_E_ARGUMENT);
}

}  // namespace
