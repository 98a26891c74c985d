#pragma once
// Makes the system's flush of a folder fail on demand, as a failing disk makes it: the test program
// defines its own fsync, which the runtime's calls reach before the C library's (a program's own
// definition comes first, whether the runtime is linked into it or loaded beside it). While a
// TFailingFolderFlush lives, every fsync of a folder fails with EIO; files flush as ever.

namespace vtest {

class TFailingFolderFlush {
public:
  TFailingFolderFlush();
  ~TFailingFolderFlush();
  TFailingFolderFlush(const TFailingFolderFlush&) = delete;
  TFailingFolderFlush& operator=(const TFailingFolderFlush&) = delete;
};

// How many flushes of a folder failed since the program began.
int FailedFolderFlushes();

} // namespace vtest
