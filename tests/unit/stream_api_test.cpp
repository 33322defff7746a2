// The native side of blobs, files and the loaders: the sqstd_ entry points
// that hosts and modules call, and the SQBlob buffer rules behind them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "sqstdblob.h"
#include "sqstdblobimpl.h"
#include "sqstdio.h"

namespace fs = std::filesystem;

namespace
{

class StreamApiTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        v = sq_open(1024);
        sq_pushroottable(v);
        ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_bloblib(v)));
        ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_iolib(v)));
        sq_pop(v, 1);
        // The process id in the directory name keeps concurrent runs apart, and any leftover
        // directory is removed first.
        dir = fs::temp_directory_path() / ("tazu-stream-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The VM is closed before the directory is removed, so file instances it still holds are
        // gone first.
        sq_close(v);
        fs::remove_all(dir);
    }

    std::string LastError()
    {
        sq_getlasterror(v);
        const SQChar *s = "(not a string)";
        sq_getstring(v, -1, &s);
        std::string r = s;
        sq_pop(v, 1);
        return r;
    }
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete when the path is returned.
    std::string Write(const char *name, const std::string &bytes)
    {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Calls the closure on top with the root table as `this`; pops it.
    std::string CallForString()
    {
        sq_pushroottable(v);
        EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse))) << LastError();
        const SQChar *s = "(not a string)";
        sq_getstring(v, -1, &s);
        std::string r = s;
        sq_pop(v, 2);
        return r;
    }

    HSQUIRRELVM v = nullptr;
    fs::path dir;
};

// Both registrations need a table on top. They fail with an error and leave the stack as it was.
TEST_F(StreamApiTest, RegistrationNeedsATable)
{
    SQInteger top = sq_gettop(v);
    sq_pushinteger(v, 1);
    EXPECT_TRUE(SQ_FAILED(sqstd_register_bloblib(v)));
    EXPECT_EQ(LastError(), "table expected");
    EXPECT_TRUE(SQ_FAILED(sqstd_register_iolib(v)));
    EXPECT_EQ(LastError(), "table expected");
    sq_pop(v, 1);
    EXPECT_EQ(sq_gettop(v), top);
}

// `sqstd_createblob` pushes a blob instance and returns its zero-filled buffer.
TEST_F(StreamApiTest, CreateAndReadBlobs)
{
    SQInteger top = sq_gettop(v);
    auto *buf = static_cast<unsigned char *>(sqstd_createblob(v, 5));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(sq_gettop(v), top + 1);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(buf[i], 0);
    buf[2] = 0xAB;
    SQUserPointer p = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getblob(v, -1, &p)));
    // `sqstd_getblob` returns the same buffer the create call gave.
    EXPECT_EQ(p, buf);
    EXPECT_EQ(sqstd_getblobsize(v, -1), 5);

    // An empty blob still has an address; a non-blob has no size.
    ASSERT_NE(sqstd_createblob(v, 0), nullptr);
    EXPECT_EQ(sqstd_getblobsize(v, -1), 0);
    sq_pushinteger(v, 3);
    // -1 marks a value that is not a blob.
    EXPECT_EQ(sqstd_getblobsize(v, -1), -1);
    EXPECT_TRUE(SQ_FAILED(sqstd_getblob(v, -1, &p)));
    sq_settop(v, top);

    // A negative size returns null and pushes nothing.
    EXPECT_EQ(sqstd_createblob(v, -1), nullptr);
    EXPECT_EQ(LastError(), "cannot create blob with negative size");
    EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(StreamApiTest, BlobBufferRules)
{
    SQBlob b;
    ASSERT_TRUE(b.Init(0));
    // Writing past the size grows it; the gap reads as zeros.
    ASSERT_EQ(b.Seek(0, SQ_SEEK_SET), 0);
    // `Resize` sets the capacity, not the length; `Len` stays 0.
    ASSERT_TRUE(b.Resize(8));
    EXPECT_EQ(b.Len(), 0);
    EXPECT_EQ(b.Write("abc", 3), 3);
    EXPECT_EQ(b.Len(), 3);
    // A write whose source is the blob's own buffer survives the buffer
    // moving while it grows.
    for (int i = 0; i < 6; i++) {
        SQInteger len = b.Len();
        // The source pointer is the blob's own buffer, which may move while the write grows it.
        ASSERT_EQ(b.Write(b.GetBuf(), len), len) << "doubling " << i;
    }
    ASSERT_EQ(b.Len(), 3 * 64);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(std::memcmp(b.GetBuf() + 3 * i, "abc", 3), 0) << "copy " << i;

    // Seeks outside [0, size] fail without moving, whatever the offset.
    ASSERT_EQ(b.Seek(10, SQ_SEEK_SET), 0);
    // Offsets that would overflow the position are rejected, as are a seek past the end and an
    // unknown origin such as 3.
    EXPECT_EQ(b.Seek(INT64_MAX, SQ_SEEK_CUR), -1);
    EXPECT_EQ(b.Seek(INT64_MIN, SQ_SEEK_CUR), -1);
    EXPECT_EQ(b.Seek(1, SQ_SEEK_END), -1);
    EXPECT_EQ(b.Seek(0, 3), -1);
    EXPECT_EQ(b.Tell(), 10);

    // Shrinking the capacity cuts the content and clamps the position;
    // growing it again exposes zeros.
    ASSERT_TRUE(b.Resize(2));
    EXPECT_EQ(b.Len(), 2);
    EXPECT_EQ(b.Tell(), 2);
    ASSERT_TRUE(b.Resize(4));
    // The write lands at position 2, after "ab", so the content reads "abz".
    EXPECT_EQ(b.Write("z", 1), 1);
    EXPECT_EQ(b.Len(), 3);
    EXPECT_EQ(std::memcmp(b.GetBuf(), "abz", 3), 0);
    EXPECT_FALSE(b.Resize(-1));
    EXPECT_FALSE(b.Resize(SQBLOB_MAX_SIZE + 1));
    // No write may take a blob past its largest size.
    ASSERT_EQ(b.Seek(0, SQ_SEEK_END), 0);
    // A length that would take the blob past `SQBLOB_MAX_SIZE` writes nothing and leaves `Len` at
    // 3.
    EXPECT_EQ(b.Write("x", SQBLOB_MAX_SIZE), 0);
    EXPECT_EQ(b.Len(), 3);
}

TEST_F(StreamApiTest, FilesAndTheirHandles)
{
    std::string path = Write("f.txt", "hello");
    SQFILE f = sqstd_fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // An unknown origin 7 fails; seeking to the end of the 5-byte file puts `ftell` at 5.
    EXPECT_EQ(sqstd_fseek(f, 0, 7), -1);
    EXPECT_EQ(sqstd_fseek(f, 0, SQ_SEEK_END), 0);
    EXPECT_EQ(sqstd_ftell(f), 5);

    SQInteger top = sq_gettop(v);
    // SQTrue hands the handle to the instance, which closes it.
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_createfile(v, f, SQTrue)));
    SQFILE back = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getfile(v, -1, &back)));
    EXPECT_EQ(back, f);
    // The instance owns the handle: it is closed when the instance dies.
    sq_pop(v, 1);
    ASSERT_NE(sqstd_createblob(v, 1), nullptr);
    // A blob instance is not a file.
    EXPECT_TRUE(SQ_FAILED(sqstd_getfile(v, -1, &back)));
    EXPECT_EQ(LastError(), "not a file");
    sq_settop(v, top);

    // A directory cannot be opened as a file.
    EXPECT_EQ(sqstd_fopen(dir.string().c_str(), "rb"), nullptr);
}

TEST_F(StreamApiTest, LoadFailuresAreClassified)
{
    struct Case {
        const char *name;
        std::string bytes;
        SQStdLoadFailure failure;
        const char *message;
    } cases[] = {
        {"good.nut", "return \"loaded\"", SQSTD_LOAD_OK, nullptr},
        {"syntax.nut", "return )", SQSTD_LOAD_COMPILE, nullptr},
        {"bom.nut", std::string("\xEF\xBB\x01", 3), SQSTD_LOAD_INVALID, "Unrecognized encoding"},
        {"zero.nut", std::string("return 1\0", 9), SQSTD_LOAD_INVALID,
         "the source contains a zero byte"},
        {"bad.cnut", std::string("\xFA\xFA", 2), SQSTD_LOAD_INVALID,
         "io error, read function failure, the origin stream could be corrupted/trucated"},
    };
    for (const Case &c : cases) {
        std::string path = Write(c.name, c.bytes);
        SQInteger top = sq_gettop(v);
        // `failure` is preset to a value other than the expected one, so each case shows that the
        // call writes it: CANNOT_OPEN here, OK for the missing file.
        SQStdLoadFailure failure = SQSTD_LOAD_CANNOT_OPEN;
        SQRESULT res = sqstd_loadfile_ex(v, path.c_str(), SQFalse, &failure);
        EXPECT_EQ(failure, c.failure) << c.name;
        if (c.failure == SQSTD_LOAD_OK) {
            ASSERT_TRUE(SQ_SUCCEEDED(res));
            EXPECT_EQ(CallForString(), "loaded");
        } else {
            EXPECT_TRUE(SQ_FAILED(res)) << c.name;
            if (c.message) {
                EXPECT_EQ(LastError(), c.message) << c.name;
            }
        }
        // Failed loads push nothing, and `CallForString` pops the closure of the good case, so the
        // stack always returns to `top`.
        EXPECT_EQ(sq_gettop(v), top) << c.name;
    }
    SQStdLoadFailure failure = SQSTD_LOAD_OK;
    EXPECT_TRUE(SQ_FAILED(sqstd_loadfile_ex(v, (dir / "missing").c_str(), SQFalse, &failure)));
    EXPECT_EQ(failure, SQSTD_LOAD_CANNOT_OPEN);
    EXPECT_EQ(LastError(), "cannot open the file");
}

TEST_F(StreamApiTest, DoFileKeepsTheEnvironmentAndOptionallyTheResult)
{
    // The script returns a field of its `this`, taken from the table on top of the stack.
    std::string path = Write("env.nut", "return this.tag");
    sq_newtable(v);
    sq_pushstring(v, "tag", -1);
    sq_pushstring(v, "from the environment", -1);
    sq_newslot(v, -3, SQFalse);
    SQInteger top = sq_gettop(v);

    // With SQTrue the script's return value is pushed above the environment.
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v, path.c_str(), SQTrue, SQFalse)));
    ASSERT_EQ(sq_gettop(v), top + 1);
    const SQChar *s = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstring(v, -1, &s)));
    EXPECT_STREQ(s, "from the environment");
    sq_pop(v, 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v, path.c_str(), SQFalse, SQFalse)));
    // With SQFalse nothing is pushed.
    EXPECT_EQ(sq_gettop(v), top);
    // Pops the environment table.
    sq_pop(v, 1);

    // Nothing on the stack to serve as `this`.
    HSQUIRRELVM thread = sq_newthread(v, 64);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(sq_gettop(thread), 0);
    EXPECT_TRUE(SQ_FAILED(sqstd_dofile(thread, path.c_str(), SQTrue, SQFalse)));
    sq_getlasterror(thread);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstring(thread, -1, &s)));
    EXPECT_STREQ(s, "environment table expected");
    sq_pop(v, 1);
}

TEST_F(StreamApiTest, WriteClosureToFileLeavesTheFileAloneOnFailure)
{
    std::string path = Write("keep.cnut", "previous content");
    sq_pushinteger(v, 5);
    // A value that is not a closure fails before the file is touched, so its old content stays.
    EXPECT_TRUE(SQ_FAILED(sqstd_writeclosuretofile(v, path.c_str())));
    sq_pop(v, 1);
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "previous content");

    // The compiled closure is written, popped, loaded back and called; the result 42 and the
    // closure are popped together at the end.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, "return 6 * 7", 12, "unit", SQFalse)));
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_writeclosuretofile(v, path.c_str())));
    sq_pop(v, 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_loadfile(v, path.c_str(), SQFalse)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    SQInteger n = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, -1, &n)));
    EXPECT_EQ(n, 42);
    sq_pop(v, 2);
}

} // namespace
