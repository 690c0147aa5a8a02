// A catalogue directory for the engine's writers, in which every write failure is caught
// where it happens.
//
// The engine cannot recover from a write that fails half way: it unwinds through its own
// destructors and asserts on the state left behind. So the engine's files are written
// through outputs of our own, and the first failure (full disk, no inode left, a directory
// that refuses writes, a catalogue deleted under the writer) marks the directory failed:
// the engine gets one error to unwind with, and from then on every write, removal and
// rename is dropped, so that nothing it does while unwinding fails again or touches the
// last commit. The caller then discards the engine writer (see Engine.h: a rollback to
// the last commit) and reports the failure.
#pragma once

#include <CLucene.h>

#include <sys/types.h>

#include <map>
#include <string>

namespace indexmill {

// A segments file being written is named so that the engine takes it for no file of its
// own (neither the prefix "segments" nor an engine extension): a reader's listing or the
// next writer would otherwise parse it as a commit.
inline constexpr const char* kPartialPrefix = "partial-";
inline constexpr const char* kPartialSuffix = ".tmp";

class GuardedDirectory : public lucene::store::Directory {
 public:
  // Reads go to the engine's own directory object for the path; writes are ours.
  explicit GuardedDirectory(const std::string& path);
  ~GuardedDirectory() override;

  // The errno of the first failure, 0 while none happened.
  int failure() const { return failure_; }
  const std::string& path() const { return path_; }
  const std::string& failureText() const { return failureText_; }
  // Records a failure (the first one counts) and throws the engine's IO error.
  [[noreturn]] void Fail(int error, const std::string& what);
  // True when the catalogue directory is gone or replaced since this object was made.
  bool Vanished() const;
  // Marks the directory failed because the catalogue was removed under the writer.
  void NoteVanished() const;
  // Removes what a failed or killed writer left of a segments file; only for the holder
  // of the catalogue.
  void RemovePartialFiles();
  // Called by an output as it closes: the length of the file it wrote.
  void Written(const std::string& name, int64_t length) { written_[name] = length; }
  // Called as a segments file is put in place: one more commit reached the catalogue.
  void Placed(const std::string& name) {
    if (name.compare(0, 9, "segments_") == 0) ++commits_;
  }
  // The commits placed through this directory: the engine commits on its own as well.
  int commits() const { return commits_; }

  bool list(std::vector<std::string>* names) const override;
  bool fileExists(const char* name) const override;
  int64_t fileModified(const char* name) const override;
  int64_t fileLength(const char* name) const override;
  bool openInput(const char* name, lucene::store::IndexInput*& ret, CLuceneError& error,
                 int32_t bufferSize = -1) override;
  void touchFile(const char* name) override;
  bool deleteFile(const char* name, bool throwError = true) override;
  void renameFile(const char* from, const char* to) override;
  lucene::store::IndexOutput* createOutput(const char* name) override;
  lucene::store::LuceneLock* makeLock(const char* name) override;
  void clearLock(const char* name) override;
  void close() override;
  std::string toString() const override;
  std::string getLockID() override;
  const char* getObjectName() const override { return "GuardedDirectory"; }

 protected:
  bool doDeleteFile(const char* name) override;

 private:
  std::string FullPath(const char* name) const;

  std::string path_;
  lucene::store::FSDirectory* inner_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // Lengths of the files written through this directory: the engine checks them against
  // what it wrote, and a catalogue deleted under the writer must not turn that check into
  // an assertion.
  std::map<std::string, int64_t> written_;
  int commits_ = 0;
  mutable int failure_ = 0;
  mutable std::string failureText_;
};

}  // namespace indexmill
