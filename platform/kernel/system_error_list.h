// The system error numbers the engine meets, with their texts, one entry per number:
// SYSTEM_ERROR(name, number, text). The numbers keep Windows' values, so stored codes and
// tests compare by value; the texts are our own wording (nullptr: the number has none of its
// own and reads "System error <n>"). system_errors.h and last_error.cpp include this list to
// make the constants and the texts; it has no include guard on purpose.

SYSTEM_ERROR(ERROR_SUCCESS, 0, "The operation completed successfully")
SYSTEM_ERROR(ERROR_FILE_NOT_FOUND, 2, "The file was not found")
SYSTEM_ERROR(ERROR_PATH_NOT_FOUND, 3, "The path was not found")
SYSTEM_ERROR(ERROR_ACCESS_DENIED, 5, "Access is denied")
SYSTEM_ERROR(ERROR_INVALID_HANDLE, 6, "The handle is invalid")
SYSTEM_ERROR(ERROR_NOT_ENOUGH_MEMORY, 8, "Not enough memory")
// A value file that is not in the store's format.
SYSTEM_ERROR(ERROR_INVALID_DATA, 13, nullptr)
SYSTEM_ERROR(ERROR_NO_MORE_FILES, 18, "There are no more files")
SYSTEM_ERROR(ERROR_HANDLE_DISK_FULL, 39, "There is not enough space on the disk")
SYSTEM_ERROR(ERROR_NOT_SUPPORTED, 50, "The request is not supported")
SYSTEM_ERROR(ERROR_INVALID_PARAMETER, 87, "The parameter is incorrect")
SYSTEM_ERROR(ERROR_DISK_FULL, 112, "There is not enough space on the disk")
SYSTEM_ERROR(ERROR_INSUFFICIENT_BUFFER, 122, "The data area passed is too small")
SYSTEM_ERROR(ERROR_ALREADY_EXISTS, 183, "The file already exists")
// The caller's buffer is smaller than the value.
SYSTEM_ERROR(ERROR_MORE_DATA, 234, nullptr)
// Also the result of a wait that timed out.
SYSTEM_ERROR(WAIT_TIMEOUT, 258, "The wait operation timed out")
SYSTEM_ERROR(ERROR_NO_MORE_ITEMS, 259, "No more data is available")
SYSTEM_ERROR(ERROR_CANCELLED, 1223, "The operation was cancelled")
