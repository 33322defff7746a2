// String hashing, interning, the bucket array, in-place append and iteration.
#include <cstring>
#include <string>

#include "runtime_fixture.h"
#include "sqtable.h"

using Strings = RuntimeTest;

// The hash written out step by step.
static SQHash short_hash(const std::string &s)
{
    SQHash h = s.size();
    for (size_t i = s.size(); i >= 1; i--) {
        int8_t signed_byte = (int8_t)s[i - 1];
        uint16_t widened = (uint16_t)signed_byte;
        h = h ^ ((h << 5) + (h >> 2) + widened);
    }
    return h;
}

TEST(StringHash, SignExtendedBytes)
{
    // One byte 0x80: h = 1 ^ ((1 << 5) + (1 >> 2) + 0xFF80) = 1 ^ 0xFFA0.
    EXPECT_EQ(_hashstr("\x80", 1), 0xFFA1u);
    EXPECT_EQ(_hashstr("A", 1), 1u ^ (32u + 0x41u));
    for (const char *s : {"hello", "\xe9t\xe9", "\xff\xfe", ""})
        EXPECT_EQ(_hashstr(s, strlen(s)), short_hash(s)) << s;
    EXPECT_NE(_hashstr("a\x80", 2), _hashstr("a\x81", 2));
}

TEST(StringHash, EveryByteOfLongStringsCounts)
{
    // Short strings hash as the step-by-step formula says; long ones by the
    // same formula over all their bytes, so that keys differing in a single
    // byte anywhere (here 240-byte keys, a prefix or a suffix shared) get
    // different hashes.
    for (size_t len : {31, 32, 64, 240, 1000}) {
        std::string a(len, 'x');
        for (size_t i = 0; i < len; i++)
            a[i] = (char)("/usr/share/\xc3\xa9t\xc3\xa9"[i % 16]);
        SQHash ha = _hashstr(a.data(), a.size());
        EXPECT_EQ(ha, short_hash(a)) << len;
        for (size_t i = 0; i < len; i++) {
            std::string b = a;
            b[i] = (char)(b[i] ^ 1);
            ASSERT_NE(_hashstr(b.data(), b.size()), ha) << len << " " << i;
        }
    }
}

TEST_F(Strings, Interning)
{
    SQString *a = SQString::Create(ss(), "abc", -1);
    SQString *b = SQString::Create(ss(), "abcdef", 3);
    EXPECT_EQ(a, b);
    SQObjectPtr keep(a);
    SQString *z1 = SQString::Create(ss(), "a\0b", 3);
    SQString *z2 = SQString::Create(ss(), "a\0c", 3);
    SQObjectPtr k1(z1), k2(z2);
    EXPECT_NE(z1, z2);
    EXPECT_EQ(z1->_len, 3);
    EXPECT_EQ(z1->_val[3], '\0');
    EXPECT_EQ(SQString::Create(ss(), "a\0b", 3), z1);
}

TEST_F(Strings, BucketsDoubleAndStringsAreRemoved)
{
    // A fresh string table: check growth with a table of our own.
    SQStringTable table(ss());
    EXPECT_EQ(table._numofslots, 4u);
    std::vector<SQObjectPtr> keep;
    for (int i = 0; i < 4; i++) {
        SQString *s = table.Add(std::to_string(i).c_str(), -1);
        keep.emplace_back(s);
    }
    EXPECT_EQ(table._numofslots, 4u);
    keep.emplace_back(table.Add("fifth", -1));
    EXPECT_EQ(table._numofslots, 8u);
    EXPECT_EQ(table._slotused, 5u);
    for (auto &s : keep) // still findable after the move to new buckets
        EXPECT_EQ(table.Add(_stringval(s), -1), _string(s));
    for (auto &s : keep)
        table.Remove(_string(s)), s._type = SQT_NULL, s._unVal.raw = 0;
    EXPECT_EQ(table._slotused, 0u);
}

TEST_F(Strings, AppendRefusals)
{
    SQStringTable *st = ss()->_stringtable;
    SQObjectPtr shared(SQString::Create(ss(), "shared-by-two"));
    SQObjectPtr second = shared;
    EXPECT_EQ(st->Append(_string(shared), "x", 1), nullptr);
    EXPECT_TRUE(_string(shared)->_interned);

    SQObjectPtr weakly(SQString::Create(ss(), "has-a-weakref"));
    SQObjectPtr w(_string(weakly)->GetWeakRef(SQT_STRING));
    EXPECT_EQ(st->Append(_string(weakly), "x", 1), nullptr);
    EXPECT_TRUE(_string(weakly)->_interned);

    EXPECT_EQ(st->Append(nullptr, "x", 1), nullptr);
    // Appending nothing succeeds and changes nothing.
    EXPECT_EQ(st->Append(_string(shared), "", 0), _string(shared));
    EXPECT_TRUE(_string(shared)->_interned);
}

TEST_F(Strings, AppendInPlaceLeavesTheTable)
{
    SQStringTable *st = ss()->_stringtable;
    SQUnsignedInteger before = st->_slotused;
    SQObjectPtr s(SQString::Create(ss(), "grow"));
    EXPECT_EQ(st->_slotused, before + 1);
    for (int i = 0; i < 100; i++) {
        SQString *grown = st->Append(_string(s), "+", 1);
        ASSERT_NE(grown, nullptr);
        // The handle must take the possibly moved object without counting.
        s._unVal.pString = grown;
    }
    EXPECT_EQ(_string(s)->_len, 104);
    EXPECT_FALSE(_string(s)->_interned);
    EXPECT_EQ(st->_slotused, before);
    EXPECT_GE(_string(s)->_capacity, 104);

    std::string text = "grow" + std::string(100, '+');
    SQObjectPtr interned(SQString::Create(ss(), text.c_str(), (SQInteger)text.size()));
    EXPECT_NE(_string(interned), _string(s));

    // Either object addresses the same table slot.
    SQObjectPtr table(SQTable::Create(ss(), 0));
    _table(table)->NewSlot(s, SQObjectPtr(SQInteger(42)));
    SQObjectPtr out;
    ASSERT_TRUE(_table(table)->Get(interned, out));
    EXPECT_EQ(_integer(out), 42);
    _table(table)->NewSlot(interned, SQObjectPtr(SQInteger(43)));
    EXPECT_EQ(_table(table)->CountUsed(), 1);
}

TEST_F(Strings, Iteration)
{
    SQObjectPtr s(SQString::Create(ss(), "a\xe9"));
    SQObjectPtr key, val, pos;
    SQInteger next = _string(s)->Next(pos, key, val);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(_integer(key), 0);
    EXPECT_EQ(_integer(val), 'a');
    pos = next;
    next = _string(s)->Next(pos, key, val);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(_integer(val), 233);
    pos = next;
    EXPECT_EQ(_string(s)->Next(pos, key, val), -1);
}
