// A catalogue directory whose write failures are caught where they happen.
#include "indexlib/GuardedDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace indexmill {

namespace {

using lucene::store::BufferedIndexOutput;

// One engine file being written, through our own descriptor so that the failure's errno
// is known. Once its directory has failed, it writes nothing and never throws again.
class GuardedOutput : public BufferedIndexOutput {
 public:
  // Written at `path`; when `finalPath` is given, renamed there once written whole.
  GuardedOutput(GuardedDirectory& directory, int fd, std::string name, std::string path, std::string finalPath)
      : directory_(directory),
        fd_(fd),
        name_(std::move(name)),
        path_(std::move(path)),
        finalPath_(std::move(finalPath)) {}
  ~GuardedOutput() override {
    // The engine's base class would flush through this (then gone) object: finish here.
    try {
      close();
    } catch (...) {
      try {
        BufferedIndexOutput::close();
      } catch (...) {
      }
    }
    if (fd_ >= 0) ::close(fd_);
    if (!finalPath_.empty() && !renamed_) ::unlink(path_.c_str());
  }

  void close() override {
    if (closed_) return;
    BufferedIndexOutput::close();  // a failure leaves it open until the next close
    closed_ = true;
    if (fd_ >= 0 && ::close(fd_) != 0 && !directory_.failure()) {
      fd_ = -1;
      directory_.Fail(errno, "closing " + name_);
    }
    fd_ = -1;
    directory_.Written(name_, length_);
    if (finalPath_.empty() || directory_.failure()) return;
    if (::rename(path_.c_str(), finalPath_.c_str()) != 0) directory_.Fail(errno, "placing " + name_);
    renamed_ = true;
    directory_.Placed(name_);
  }

  void seek(const int64_t pos) override {
    BufferedIndexOutput::seek(pos);
    position_ = pos;
  }

  int64_t length() const override {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return position_;
    return st.st_size;
  }

 protected:
  void flushBuffer(const uint8_t* bytes, const int32_t length) override {
    if (directory_.failure()) return;
    int32_t done = 0;
    while (done < length) {
      const ssize_t n = ::pwrite(fd_, bytes + done, static_cast<size_t>(length - done), position_ + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) directory_.Fail(n < 0 ? errno : ENOSPC, "writing " + name_);
      done += static_cast<int32_t>(n);
    }
    position_ += length;
    length_ = std::max(length_, position_);
  }

 private:
  GuardedDirectory& directory_;
  int fd_;
  std::string name_;
  std::string path_;
  std::string finalPath_;
  int64_t position_ = 0;
  int64_t length_ = 0;
  bool closed_ = false;
  bool renamed_ = false;
};

// What a failed directory hands out: takes every byte and keeps none.
class DroppingOutput : public BufferedIndexOutput {
 public:
  ~DroppingOutput() override {
    try {
      BufferedIndexOutput::close();
    } catch (...) {
    }
  }
  int64_t length() const override { return 0; }

 protected:
  void flushBuffer(const uint8_t*, const int32_t) override {}
};

}  // namespace

GuardedDirectory::GuardedDirectory(const std::string& path)
    : path_(path), inner_(lucene::store::FSDirectory::getDirectory(path.c_str())) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

GuardedDirectory::~GuardedDirectory() {
  inner_->close();
  _CLDECDELETE(inner_);
}

void GuardedDirectory::Fail(int error, const std::string& what) {
  if (!failure_) {
    failure_ = error ? error : EIO;
    failureText_ = what + " in " + path_ + ": " + std::strerror(failure_);
  }
  _CLTHROWA(CL_ERR_IO, "write failure in a catalogue");
}

bool GuardedDirectory::Vanished() const {
  struct stat st {};
  return ::stat(path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_;
}

std::string GuardedDirectory::FullPath(const char* name) const { return path_ + "/" + name; }

bool GuardedDirectory::list(std::vector<std::string>* names) const { return inner_->list(names); }

bool GuardedDirectory::fileExists(const char* name) const { return inner_->fileExists(name); }

int64_t GuardedDirectory::fileModified(const char* name) const { return inner_->fileModified(name); }

int64_t GuardedDirectory::fileLength(const char* name) const {
  struct stat st {};
  if (::stat(FullPath(name).c_str(), &st) == 0) return st.st_size;
  const auto known = written_.find(name);
  if (known == written_.end()) return inner_->fileLength(name);
  if (Vanished()) NoteVanished();
  return known->second;
}

bool GuardedDirectory::openInput(const char* name, lucene::store::IndexInput*& ret, CLuceneError& error,
                                 int32_t bufferSize) {
  if (inner_->openInput(name, ret, error, bufferSize)) return true;
  // A file of the catalogue gone with the catalogue: caught here, before the engine
  // carries on with half a segment.
  if (Vanished()) NoteVanished();
  return false;
}

void GuardedDirectory::NoteVanished() const {
  if (failure_) return;
  failure_ = ENOENT;
  failureText_ = "The catalogue " + path_ + " was removed while it was written";
}

void GuardedDirectory::RemovePartialFiles() {
  std::vector<std::string> names;
  if (!inner_->list(&names)) return;
  const std::string prefix = kPartialPrefix;
  for (const std::string& name : names)
    if (name.compare(0, prefix.size(), prefix) == 0) ::unlink(FullPath(name.c_str()).c_str());
}

void GuardedDirectory::touchFile(const char* name) {
  if (!failure_) inner_->touchFile(name);
}

bool GuardedDirectory::deleteFile(const char* name, bool throwError) {
  if (failure_) return true;
  written_.erase(name);
  return inner_->deleteFile(name, throwError);
}

bool GuardedDirectory::doDeleteFile(const char* name) { return deleteFile(name, false); }

void GuardedDirectory::renameFile(const char* from, const char* to) {
  if (failure_) return;
  if (::rename(FullPath(from).c_str(), FullPath(to).c_str()) != 0) Fail(errno, std::string("renaming ") + from);
  Placed(to);
}

lucene::store::IndexOutput* GuardedDirectory::createOutput(const char* name) {
  if (failure_) return _CLNEW DroppingOutput();
  // The segments files say what the catalogue holds: each appears only once written whole,
  // so that neither a reader nor the next writer meets half of one, and the one it
  // replaces stays until then.
  const bool whole = std::strncmp(name, "segments", 8) == 0;
  const std::string file = FullPath(name);
  const std::string written = whole ? FullPath((kPartialPrefix + std::string(name) + kPartialSuffix).c_str()) : file;
  // A new file, never the old one truncated: a reader may still have the old one open.
  if (::unlink(written.c_str()) != 0 && errno != ENOENT) Fail(errno, std::string("replacing ") + name);
  const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    Fail(error == ENOENT && Vanished() ? ENOENT : error, std::string("creating ") + name);
  }
  return _CLNEW GuardedOutput(*this, fd, name, written, whole ? file : std::string());
}

lucene::store::LuceneLock* GuardedDirectory::makeLock(const char* name) { return inner_->makeLock(name); }

void GuardedDirectory::clearLock(const char* name) { inner_->clearLock(name); }

void GuardedDirectory::close() {}

std::string GuardedDirectory::toString() const { return "GuardedDirectory@" + path_; }

std::string GuardedDirectory::getLockID() { return inner_->getLockID(); }

}  // namespace indexmill
