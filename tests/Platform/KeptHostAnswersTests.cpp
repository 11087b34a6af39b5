#include "Platform/Net/KeptHostAnswers.h"

#include <gtest/gtest.h>

#include <string>

namespace qor::platform::net {
namespace {

using namespace std::chrono_literals;
using Clock = KeptHostAnswers::Clock;

ResolvedHost answerOf(const std::string& address) { return {{address}, AddressReach::publicNetwork}; }

// What an answer kept is worth over time, and how many are kept: a name is answered from what
// was kept until its lifetime is over, a failed lookup is never kept, and however many names come
// the oldest give way to the newest.
TEST(KeptHostAnswersTests, AnAnswerIsKeptForItsLifetimeAndTheNamesAreBounded) {
    KeptHostAnswers kept;
    const auto start = Clock::now();
    kept.keep("bidder.test", answerOf("93.184.216.34"), start);
    kept.keep("silent.test", {{}, std::nullopt}, start);
    EXPECT_EQ(kept.find("silent.test", start), std::nullopt);
    ASSERT_TRUE(kept.find("bidder.test", start + KeptHostAnswers::kLifetime - 1ms));
    EXPECT_EQ(kept.find("bidder.test", start)->addresses, std::vector<std::string>{"93.184.216.34"});
    EXPECT_EQ(kept.find("bidder.test", start + KeptHostAnswers::kLifetime), std::nullopt);
    EXPECT_EQ(kept.size(), 0u);  // gone once found too old

    // Asked again, a name is kept anew from its new answer.
    kept.keep("bidder.test", answerOf("93.184.216.34"), start);
    kept.keep("bidder.test", answerOf("93.184.216.35"), start + 30s);
    EXPECT_EQ(kept.find("bidder.test", start + KeptHostAnswers::kLifetime)->addresses,
              std::vector<std::string>{"93.184.216.35"});

    // Twice as many names as are kept, a millisecond apart: the newest stay.
    const std::size_t names = 2 * KeptHostAnswers::kMostNames;
    for (std::size_t i = 0; i < names; ++i) {
        kept.keep("ad" + std::to_string(i) + ".test", answerOf("93.184.216.36"), start + 31s + i * 1ms);
        EXPECT_LE(kept.size(), KeptHostAnswers::kMostNames);
    }
    const auto later = start + 31s + names * 1ms;
    EXPECT_EQ(kept.find("bidder.test", later), std::nullopt);
    EXPECT_EQ(kept.find("ad0.test", later), std::nullopt);
    EXPECT_EQ(kept.find("ad" + std::to_string(names - KeptHostAnswers::kMostNames - 1) + ".test", later), std::nullopt);
    EXPECT_TRUE(kept.find("ad" + std::to_string(names - KeptHostAnswers::kMostNames) + ".test", later));
    EXPECT_TRUE(kept.find("ad" + std::to_string(names - 1) + ".test", later));
    EXPECT_EQ(kept.size(), KeptHostAnswers::kMostNames);
}

}  // namespace
}  // namespace qor::platform::net
