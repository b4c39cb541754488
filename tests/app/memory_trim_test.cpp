// Letting go of idle pages at rest: pages that equal their file leave the process and read back the
// same; a page the program wrote is never lost, also where the area was made read-only afterwards (as
// the loader does with relocated data).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <QFile>
#include <QTemporaryDir>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/memory_trim.h"
#include "support/process_memory.h"

namespace {

constexpr size_t kPages = 64;

size_t pageSize()
{
    return size_t(sysconf(_SC_PAGESIZE));
}

// A file of `kPages` pages, each filled with its own number.
QByteArray pattern()
{
    QByteArray bytes;
    for (size_t page = 0; page < kPages; ++page)
        bytes.append(QByteArray(qsizetype(pageSize()), char('A' + page % 26)));
    return bytes;
}

// The resident kilobytes of the mapping that starts at `address`, from the process's own list.
long residentKb(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray start = QByteArray::number(quintptr(address), 16) + '-';
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        // A mapping's header starts with its address in lower-case hex; its field lines with a name.
        const bool header =
            !line.isEmpty() && (std::isdigit(uchar(line[0])) || (line[0] >= 'a' && line[0] <= 'f'));
        if (header)
            inside = line.startsWith(start);
        else if (inside && line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

class MemoryTrimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QFile file(dir_.filePath(QStringLiteral("pages.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(pattern()), qint64(kPages * pageSize()));
        file.close();
        fd_ = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Maps the file privately and reads every page of it.
    char* mapAndRead(int protection)
    {
        void* map = mmap(nullptr, kPages * pageSize(), protection, MAP_PRIVATE, fd_, 0);
        if (map == MAP_FAILED)
            return nullptr;
        volatile char sum = 0;
        for (size_t page = 0; page < kPages; ++page)
            sum = char(sum + static_cast<const char*>(map)[page * pageSize()]);
        (void)sum;
        return static_cast<char*>(map);
    }

    QTemporaryDir dir_;
    int fd_ = -1;
};

TEST_F(MemoryTrimTest, ReadOnlyFilePagesLeaveTheProcessAndReadBackUnchanged)
{
    char* map = mapAndRead(PROT_READ);
    ASSERT_NE(map, nullptr);
    ASSERT_GE(residentKb(map), long(kPages * pageSize() / 1024));

    MemoryTrim::releaseIdlePages();

    EXPECT_EQ(residentKb(map), 0);
    EXPECT_EQ(QByteArray(map, qsizetype(kPages * pageSize())), pattern());
    munmap(map, kPages * pageSize());
}

TEST_F(MemoryTrimTest, WrittenPagesKeepWhatWasWritten)
{
    struct Case {
        const char* name;
        bool readOnlyAfterWriting;
    };
    const Case cases[] = {{"still writable", false}, {"made read-only after writing", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* map = mapAndRead(PROT_READ | PROT_WRITE);
        ASSERT_NE(map, nullptr);
        // One written page among pages that still equal the file.
        std::memset(map + 3 * pageSize(), 'z', pageSize());
        if (c.readOnlyAfterWriting) {
            ASSERT_EQ(mprotect(map, kPages * pageSize(), PROT_READ), 0);
        }

        MemoryTrim::releaseIdlePages();

        QByteArray expected = pattern();
        expected.replace(qsizetype(3 * pageSize()), qsizetype(pageSize()),
                         QByteArray(qsizetype(pageSize()), 'z'));
        EXPECT_EQ(QByteArray(map, qsizetype(kPages * pageSize())), expected);
        munmap(map, kPages * pageSize());
    }
}

// Once a large block has been freed, the C library by default keeps up to twice its size of freed heap
// space for later; with the program's setting, freed space goes back at once without a trim. Measured in
// a process of its own: the heap of a process that ran other tests first, with their threads still
// about, holds blocks above the freed ones and allocations of its own in between.
void checkFreedSpaceGoesBack()
{
    MemoryTrim::keepHeapTight();
    {
        // Large enough to be mapped on its own; freeing it is what raises the default limits.
        std::vector<char> large(24 * 1024 * 1024, 'x');
        if (large[large.size() / 2] != 'x')
            _exit(2);
    }
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(640);
    const long before = test::anonymousKb();
    for (int i = 0; i < 640; ++i) {  // 40 MB in blocks of 64 KB, each touched
        blocks.emplace_back(new char[64 * 1024]);
        std::memset(blocks.back().get(), 'y', 64 * 1024);
    }
    const long held = test::anonymousKb();
    while (!blocks.empty())
        blocks.pop_back();
    const long after = test::anonymousKb();
    if (held - before <= 30 * 1024 || after - before >= 8 * 1024) {
        std::fprintf(stderr, "held %ld MB, kept %ld MB after the free\n", (held - before) / 1024,
                     (after - before) / 1024);
        _exit(1);
    }
    _exit(0);
}

TEST(MemoryTrimHeap, FreedSpaceGoesBackAfterALargeBlockWasFreed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkFreedSpaceGoesBack(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
