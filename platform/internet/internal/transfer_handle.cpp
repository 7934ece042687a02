/*
 * Implements reads and seeks on transfer handles over a TTransfer whose position only moves
 * forward. A seek never touches the network. It only records SeekPosition and SeekPending, and the
 * next ReadTransferHandle reads and drops bytes up to that position before filling the caller's
 * buffer. ReadHeldTransferHandle returns what ReadHeld gives, and nothing while a seek is pending.
 */
#include "platform/internet/internal/transfer_handle.h"

#include <vector>

namespace {

// Reads and drops body bytes until the transfer reaches the wanted position. Returns 0, or
// the error; *ended when the body ended first.
DWORD SkipTo(TTransfer& transfer, std::uint64_t position, bool* ended) {
  *ended = false;
  // With 64 KiB of scratch, a long skip takes several reads; skipping 200000 bytes reads 65536
  // three times, then 3392.
  std::vector<char> scratch(64 * 1024);
  while (transfer.Position() < position) {
    // Capped at the distance left, so the skip never reads past the target.
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(scratch.size(), position - transfer.Position()));
    std::size_t got = 0;
    if (DWORD error = transfer.Read(scratch.data(), want, &got)) return error;
    // Zero bytes without an error means the body ended before the target.
    if (got == 0) {
      *ended = true;
      return 0;
    }
  }
  return 0;
}

// The checks every read makes first; clears *read. False with the last error set.
bool StartRead(TTransferHandle& handle, LPVOID buffer, DWORD size, LPDWORD read) {
  // A null buffer is allowed only together with a size of 0.
  if (!read || (!buffer && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *read = 0;
  if (!handle.Readable()) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return false;
  }
  return true;
}

}  // namespace

BOOL ReadTransferHandle(TTransferHandle& handle, LPVOID buffer, DWORD size, LPDWORD read) {
  if (!StartRead(handle, buffer, size, read)) return FALSE;
  TTransfer& transfer = *handle.Transfer;
  if (handle.SeekPending) {
    std::uint64_t length = 0;
    // With a target at or beyond a known body length, the call reports end of data (TRUE, 0 bytes)
    // without reading, and SeekPending stays set. For example, a length of 1000 and a seek to 1500
    // give this result.
    if (handle.BodyLength(length) && handle.SeekPosition >= length) return TRUE;
    bool ended = false;
    DWORD error = SkipTo(transfer, handle.SeekPosition, &ended);
    handle.AfterCall();
    if (error) {
      SetLastError(error);
      return FALSE;
    }
    // SeekPending is cleared only after the skip succeeds, so after a failed skip the next read
    // carries on from the new position toward the same target.
    handle.SeekPending = false;
    // When the body ended short of the target, end of data is reported with 0 bytes.
    if (ended) return TRUE;
  }
  std::size_t got = 0;
  DWORD error = transfer.Read(static_cast<char*>(buffer), size, &got);
  handle.AfterCall();
  *read = static_cast<DWORD>(got);
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL ReadHeldTransferHandle(TTransferHandle& handle, LPVOID buffer, DWORD size, LPDWORD read) {
  if (!StartRead(handle, buffer, size, read)) return FALSE;
  // While a seek is pending, nothing is returned, because bytes at the transfer's position come
  // before the seek target.
  if (!handle.SeekPending)
    *read = static_cast<DWORD>(handle.Transfer->ReadHeld(static_cast<char*>(buffer), size));
  return TRUE;
}

DWORD SeekTransferHandle(TTransferHandle& handle, LONG low, PLONG high, DWORD method) {
  if (!handle.Readable()) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return INVALID_SET_FILE_POINTER;
  }
  // With high, *high gives the upper 32 bits and low the lower 32, so high 1 and low 0 make
  // 4294967296. Without high, low is sign-extended, so -10 moves back 10 bytes.
  std::int64_t distance = high ? static_cast<std::int64_t>(
                                     (static_cast<std::uint64_t>(static_cast<DWORD>(*high)) << 32) |
                                     static_cast<DWORD>(low))
                               : static_cast<std::int64_t>(low);
  const std::uint64_t position = handle.Transfer->Position();
  std::int64_t base = 0;
  switch (method) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT:
      // FILE_CURRENT counts from a pending target, so two seeks of +100 from position 0 end at
      // 200.
      base = static_cast<std::int64_t>(handle.SeekPending ? handle.SeekPosition : position);
      break;
    case FILE_END: {
      std::uint64_t length = 0;
      if (!handle.BodyLength(length) || !handle.AcceptsRanges()) {
        SetLastError(ERROR_INTERNET_INVALID_OPERATION);
        return INVALID_SET_FILE_POINTER;
      }
      base = static_cast<std::int64_t>(length);
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  std::int64_t target = base + distance;
  if (target < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // At position 500, a seek to 400 fails here, even though no read has happened since.
  if (static_cast<std::uint64_t>(target) < position) {
    // The bytes before the read position are gone; only a new request could reach them.
    SetLastError(ERROR_INTERNET_INVALID_OPERATION);
    return INVALID_SET_FILE_POINTER;
  }
  handle.SeekPosition = static_cast<std::uint64_t>(target);
  // A seek back to the current position cancels any pending seek.
  handle.SeekPending = handle.SeekPosition != position;
  // For a target of 4294967301, *high becomes 1 and the return value is 5.
  if (high) *high = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  // The last error is set to success so that a caller can tell a target whose low part equals
  // INVALID_SET_FILE_POINTER from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<std::uint64_t>(target) & 0xFFFFFFFFu);
}
