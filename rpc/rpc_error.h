// The errors a remote call answers with. The JSON-RPC codes of the envelope are negative; a
// call the engine refuses answers code 1 with a message, as clients of this protocol expect.
#pragma once

#include <stdexcept>
#include <string>

enum TRpcErrorCode {
  rpcParseError = -32700,      // the body is not JSON
  rpcInvalidRequest = -32600,  // JSON, but not a request object
  rpcMethodNotFound = -32601,  // no such method (or one this engine does not offer)
  rpcInvalidParams = -32602,   // wrong count or type of parameters
  rpcInternalError = -32603,   // the engine failed unexpectedly
  rpcRefused = 1               // unauthorized, an unknown GID, a refused option or path
};

class ERpcError : public std::runtime_error {
 public:
  ERpcError(int ACode, const std::string& AMessage) : std::runtime_error(AMessage), FCode(ACode) {}
  int Code() const { return FCode; }

 private:
  int FCode;
};
