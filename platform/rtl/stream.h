// Streams: byte sequences with a position. TStream gives the common operations on top of
// Read, Write and Seek; THandleStream works on a file descriptor, TFileStream opens and owns
// one, TMemoryStream and TStringStream keep the bytes in memory. Sizes and positions are
// signed 64-bit.
//
// Errors: Read and Write return how many bytes they moved (short at the end of the data or
// on a system error, which is then the calling thread's last error); ReadBuffer and
// WriteBuffer throw EReadError / EWriteError on any short count, with the system's text when
// there was a system error (a full disk reads "There is not enough space on the disk").
//
// Threads: a stream object is not locked. Several threads may share a THandleStream only
// through ReadAt/WriteAt, which neither use nor move the position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Moves up to count bytes; a count of 0 or less moves nothing.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position and returns the new one. A position before the start throws
  // EStreamError; one past the end is allowed (a later write extends the data).
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  // The size; the base finds it by seeking to the end and back.
  virtual std::int64_t Size();
  // Truncates or extends (with zero bytes). The base throws EStreamError (not resizable).
  virtual void SetSize(std::int64_t size);

  // Exactly count bytes or EReadError / EWriteError.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from source's position; count 0 copies the whole source from its
  // start. Returns the count copied; a short source throws EReadError.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A stream over a file descriptor the caller owns (the stream never closes it).
class THandleStream : public TStream {
 public:
  explicit THandleStream(int handle) : FHandle(handle) {}

  int Handle() const { return FHandle; }

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  // Truncates or extends the file; a position past the new end moves to the end.
  // EStreamError with the system's text on failure.
  void SetSize(std::int64_t size) override;

  // Reads at a position without using or moving the stream's position; returns the count
  // read (short only at the end of the file). EReadError with the system's text on failure.
  std::int64_t ReadAt(std::int64_t position, void* buffer, std::int64_t count);
  // Writes all count bytes at a position without using or moving the stream's position.
  // EWriteError with the system's text when they cannot all be written (a full disk).
  void WriteAt(std::int64_t position, const void* buffer, std::int64_t count);

  // Reserves disk blocks so the file holds at least size bytes: the size grows to size when
  // smaller, and later writes into the range cannot fail for lack of space. Where the file
  // system cannot reserve, the file is extended without reservation. EWriteError with the
  // system's text when the space is not there.
  void Preallocate(std::int64_t size);
  // Forces written data to the disk (EWriteError on failure).
  void Flush();

 protected:
  int FHandle;
};

// Open modes: one access mode, optionally or-ed with one share mode.
constexpr unsigned fmOpenRead = 0x0000;
constexpr unsigned fmOpenWrite = 0x0001;
constexpr unsigned fmOpenReadWrite = 0x0002;
// Creates the file, or truncates an existing one, for reading and writing.
constexpr unsigned fmCreate = 0xFF00;
// Share modes are accepted for every mode and not enforced: Linux has no mandatory sharing
// locks, so other openers are never refused. They document the caller's intent.
constexpr unsigned fmShareCompat = 0x0000;
constexpr unsigned fmShareExclusive = 0x0010;
constexpr unsigned fmShareDenyWrite = 0x0020;
constexpr unsigned fmShareDenyRead = 0x0030;
constexpr unsigned fmShareDenyNone = 0x0040;
// Or-ed with any mode: a symbolic link at the file's name is never followed; opening it
// fails (ELOOP) instead of reaching the file the link points to.
constexpr unsigned fmNoFollow = 0x10000;

// A stream over a named file it opens and closes.
class TFileStream : public THandleStream {
 public:
  // Opens fileName in mode (see the constants). fmCreate makes the file with permissions
  // `rights` less the process's umask. Failure throws EFCreateError (fmCreate) or
  // EFOpenError, naming the file and the system's reason; a folder is refused like a
  // missing file would be.
  TFileStream(const std::string& fileName, unsigned mode, unsigned rights = 0666);
  ~TFileStream() override;

  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
};

// A stream over a growable block of memory it owns.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  // New bytes are zero; a position past the new end moves to the end. EStreamError when
  // the memory cannot be had.
  void SetSize(std::int64_t size) override;

  // The bytes (valid until the next change of size).
  std::uint8_t* Memory() { return FData.data(); }
  const std::uint8_t* Memory() const { return FData.data(); }
  // Empties the stream; position 0.
  void Clear();

  // Replaces the content by the whole of stream / the file; position 0.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  // Writes the whole content (regardless of the position).
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& fileName) const;

 protected:
  std::vector<std::uint8_t> FData;
  std::int64_t FPosition = 0;
};

// A memory stream made from and readable as a std::string.
class TStringStream : public TMemoryStream {
 public:
  explicit TStringStream(const std::string& data = {});
  std::string DataString() const;
};
