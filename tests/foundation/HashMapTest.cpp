#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/HashMap.h"

namespace {

// Keys live in a vector reserved up front, so their text never moves while
// the map refers to it. Their numbers are scrambled: names that differ only
// in the last digit hash to neighbouring values, and their order would not
// tell one bucket count from another.
struct Keys {
    explicit Keys(int n, const char* prefix = "key") {
        texts.reserve((size_t)n);
        for (int i = 0; i < n; i++) texts.push_back(prefix + std::to_string((i + 1) * 2654435761u % 1000003u));
    }
    std::vector<std::string> texts;
};

std::vector<std::string> iterationOrder(const HashMap& map) {
    std::vector<std::string> order;
    HashMapIterator it = map.iterator();
    while (it.hasNext()) {
        it.next();
        order.push_back(it.getKey());
    }
    return order;
}

bool inBucketOrder(const std::vector<std::string>& order, unsigned buckets) {
    unsigned previous = 0;
    for (const std::string& k : order) {
        unsigned b = hash_function(k.c_str()) & (buckets - 1);
        if (b < previous) return false;
        previous = b;
    }
    return true;
}

// The bucket count the iteration order shows: the one power of two whose
// bucket numbers the keys come out in; 0 when that is not unique.
unsigned observedBuckets(const HashMap& map) {
    std::vector<std::string> order = iterationOrder(map);
    unsigned found = 0;
    for (unsigned n = 32; n <= 4096; n *= 2) {
        if (!inBucketOrder(order, n)) continue;
        if (found != 0) return 0;
        found = n;
    }
    return found;
}

// Two keys of the given prefix that share a bucket under mask (and, when
// alsoMask is given, under that one too).
std::pair<std::string, std::string> sameBucket(unsigned mask, unsigned alsoMask = 0) {
    std::vector<std::string> seen;
    for (int i = 0;; i++) {
        std::string k = "k" + std::to_string(i);
        unsigned h = hash_function(k.c_str());
        for (const std::string& s : seen) {
            unsigned g = hash_function(s.c_str());
            if ((g & mask) == (h & mask) && (g & alsoMask) == (h & alsoMask)) return {s, k};
        }
        seen.push_back(k);
    }
}

TEST(HashMapTest, HashIsTimes33OverSignedBytes) {
    struct Case {
        const char* key;
        unsigned hash;
    } cases[] = {{"", 5381}, {"a", 177670}, {"ab", 5863208}, {"\xe9", 177550}};
    for (const Case& c : cases) EXPECT_EQ(hash_function(c.key), c.hash) << c.key;
    EXPECT_EQ(hash_function("") & 63, 5u);
    EXPECT_EQ(hash_function("a") & 63, 6u);
    EXPECT_EQ(hash_function("ab") & 63, 40u);
    EXPECT_EQ(hash_function("ab") & 31, 8u);
}

TEST(HashMapTest, BucketCountFollowsTheHint) {
    struct Case {
        int hint;
        unsigned buckets;
    } cases[] = {{0, 32}, {10, 32}, {32, 32}, {33, 64}, {64, 64}, {100, 128}, {200, 256}};
    Keys keys(24);  // the threshold of 32 buckets: no resize in any case
    for (const Case& c : cases) {
        HashMap map(c.hint);
        for (const std::string& k : keys.texts) map.put(k.c_str(), nullptr);
        EXPECT_EQ(observedBuckets(map), c.buckets) << "hint " << c.hint;
    }
    HashMap byDefault;
    for (const std::string& k : keys.texts) byDefault.put(k.c_str(), nullptr);
    EXPECT_EQ(observedBuckets(byDefault), 64u);
}

TEST(HashMapTest, The49thKeyDoubles64BucketsTo128) {
    Keys keys(49);
    HashMap map;
    for (int i = 0; i < 48; i++) map.put(keys.texts[(size_t)i].c_str(), nullptr);
    EXPECT_EQ(map.getCount(), 48);
    EXPECT_EQ(observedBuckets(map), 64u);
    map.put(keys.texts[48].c_str(), nullptr);
    EXPECT_EQ(map.getCount(), 49);
    EXPECT_EQ(observedBuckets(map), 128u);
    for (const std::string& k : keys.texts) EXPECT_TRUE(map.contains(k.c_str())) << k;

    // Threshold 96 now: the 97th key doubles again; clear() never shrinks.
    Keys more(97, "more");
    HashMap big;
    for (int i = 0; i < 96; i++) big.put(more.texts[(size_t)i].c_str(), nullptr);
    EXPECT_EQ(observedBuckets(big), 128u);
    big.put(more.texts[96].c_str(), nullptr);
    EXPECT_EQ(observedBuckets(big), 256u);
    big.clear();
    EXPECT_EQ(big.getCount(), 0);
    for (int i = 0; i < 24; i++) big.put(keys.texts[(size_t)i].c_str(), nullptr);
    EXPECT_EQ(observedBuckets(big), 256u);
}

TEST(HashMapTest, ABucketIsVisitedNewestFirst) {
    std::pair<std::string, std::string> pair = sameBucket(63);
    HashMap map;
    map.put("ab", nullptr);  // bucket 40
    map.put(pair.first.c_str(), nullptr);
    map.put(pair.second.c_str(), nullptr);
    map.put("", nullptr);  // bucket 5
    std::vector<std::string> order = iterationOrder(map);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_TRUE(inBucketOrder(order, 64));
    auto first = std::find(order.begin(), order.end(), pair.first);
    auto second = std::find(order.begin(), order.end(), pair.second);
    EXPECT_EQ(second + 1, first) << "the later key comes right before the earlier one";

    std::vector<std::string> viaForeach;
    map.foreach([](const char* key, const void*, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(key);
    }, &viaForeach);
    EXPECT_EQ(viaForeach, order);
}

TEST(HashMapTest, AResizeReversesKeysThatStayTogether) {
    std::pair<std::string, std::string> pair = sameBucket(63, 127);
    Keys filler(47, "fill");
    HashMap map;
    map.put(pair.first.c_str(), nullptr);
    map.put(pair.second.c_str(), nullptr);
    for (const std::string& k : filler.texts) map.put(k.c_str(), nullptr);  // 49 keys: resized
    ASSERT_EQ(observedBuckets(map), 128u);
    std::vector<std::string> order = iterationOrder(map);
    auto first = std::find(order.begin(), order.end(), pair.first);
    auto second = std::find(order.begin(), order.end(), pair.second);
    EXPECT_EQ(first + 1, second) << "the older key now comes first";
}

TEST(HashMapTest, PutOfAnEqualKeyKeepsTheFirstKeyPointer) {
    char first[] = "name";
    char second[] = "name";
    int a = 1, b = 2;
    HashMap map;
    map.put(first, &a);
    map.put(second, &b);
    EXPECT_EQ(map.getCount(), 1);
    EXPECT_EQ(map.get("name"), &b);
    HashMapIterator it = map.iterator();
    ASSERT_TRUE(it.hasNext());
    it.next();
    EXPECT_EQ(it.getKey(), first);
    EXPECT_EQ(it.getData(), &b);
    EXPECT_FALSE(it.hasNext());
}

TEST(HashMapTest, RemoveHandsBackTheStoredKey) {
    char stored[] = "key";
    int value = 7;
    HashMap map;
    map.put(stored, &value);
    map.put("other", nullptr);
    const char* key = "junk";
    EXPECT_EQ(map.remove("missing", &key), nullptr);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(map.remove("key", &key), &value);
    EXPECT_EQ(key, stored);
    EXPECT_EQ(map.getCount(), 1);
    EXPECT_FALSE(map.contains("key"));
    EXPECT_EQ(map.get("key"), nullptr);
    EXPECT_EQ(map.remove("other", nullptr), nullptr);  // value was null; key found
    EXPECT_EQ(map.getCount(), 0);
    EXPECT_EQ(map.remove("other", nullptr), nullptr);
    EXPECT_EQ(map.getCount(), 0);
}

TEST(HashMapTest, RemovingFromAChainKeepsTheRest) {
    Keys keys(200);
    HashMap map(32);  // long chains before the first resizes
    for (const std::string& k : keys.texts) map.put(k.c_str(), k.c_str());
    for (size_t i = 0; i < keys.texts.size(); i += 2) map.remove(keys.texts[i].c_str(), nullptr);
    EXPECT_EQ(map.getCount(), 100);
    for (size_t i = 0; i < keys.texts.size(); i++) {
        EXPECT_EQ(map.contains(keys.texts[i].c_str()), i % 2 == 1) << keys.texts[i];
        if (i % 2 == 1) {
            EXPECT_EQ(map.get(keys.texts[i].c_str()), keys.texts[i].c_str());
        }
    }
    EXPECT_EQ(iterationOrder(map).size(), 100u);
}

TEST(HashMapTest, AnEmptyMapHasNothingToIterate) {
    HashMap map;
    HashMapIterator it = map.iterator();
    EXPECT_FALSE(it.hasNext());
    EXPECT_EQ(it.getKey(), nullptr);
    EXPECT_EQ(it.getData(), nullptr);
    it.next();
    EXPECT_FALSE(it.hasNext());
    EXPECT_EQ(it.getKey(), nullptr);
}

TEST(HashMapTest, FreeKeyDataReleasesOwnedKeysAndValues) {
    HashMap map;
    for (int i = 0; i < 60; i++) {
        std::string k = "owned" + std::to_string(i);
        map.put(strdup(k.c_str()), i % 3 == 0 ? nullptr : strdup("value"));
    }
    map.foreach(hashMapFreeKeyData, nullptr);  // leaks show under the sanitizer build
    map.clear();
    EXPECT_EQ(map.getCount(), 0);
    EXPECT_TRUE(iterationOrder(map).empty());
}

// clear() and remove() keep entries for the next put(): whatever the map held
// before, it must come out as a fresh map with the same history would, and
// keep no more than its bound after a very large fill.
TEST(HashMapTest, EntriesKeptAcrossClearServeLaterPutsUnchanged) {
    Keys keys(600);
    HashMap reused;
    int buckets = 64;  // the map never shrinks: after the 600 it has 1024
    for (int count : {3, 1, 40, 0, 600, 2, 33, 17}) {
        reused.clear();
        HashMap fresh(buckets);
        for (int i = 0; i < count; i++) {
            reused.put(keys.texts[(size_t)i].c_str(), &keys.texts[(size_t)i]);
            fresh.put(keys.texts[(size_t)i].c_str(), &keys.texts[(size_t)i]);
        }
        SCOPED_TRACE(count);
        ASSERT_EQ(reused.getCount(), count);
        EXPECT_LE(reused.getSpareCount(), HashMap::SPARE_ENTRIES);
        for (int i = 0; i < count; i++) EXPECT_EQ(reused.get(keys.texts[(size_t)i].c_str()), &keys.texts[(size_t)i]);
        if (count < 600) {
            EXPECT_FALSE(reused.contains(keys.texts[(size_t)count].c_str()));
        }
        EXPECT_EQ(iterationOrder(reused), iterationOrder(fresh));
        if (count == 600) buckets = 1024;
    }
    reused.clear();
    EXPECT_EQ(reused.getCount(), 0);
    EXPECT_TRUE(iterationOrder(reused).empty());
    EXPECT_EQ(reused.getSpareCount(), HashMap::SPARE_ENTRIES) << "a large clear keeps only the bound";

    // A removed entry serves the next put; the rest of its chain stays.
    reused.put("a", "1");
    reused.put("b", "2");
    const char* stored = nullptr;
    EXPECT_STREQ(static_cast<const char*>(reused.remove("a", &stored)), "1");
    EXPECT_STREQ(stored, "a");
    reused.put("c", "3");
    EXPECT_EQ(reused.getCount(), 2);
    EXPECT_EQ(reused.get("a"), nullptr);
    EXPECT_STREQ(static_cast<const char*>(reused.get("b")), "2");
    EXPECT_STREQ(static_cast<const char*>(reused.get("c")), "3");
}

}  // namespace
