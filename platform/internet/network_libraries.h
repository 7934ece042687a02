// The network libraries (libcurl, and the OpenSSL it links) are loaded when the process first
// needs them rather than when it starts: together with what they link they are some thirty
// shared libraries, about ten milliseconds of every start. A program that will go on the
// network calls LoadNetworkLibrariesAhead() first thing, so they load on a thread of their own
// while it reads its settings and opens its first connections.
#pragma once

// Starts loading the network libraries on a thread of its own and returns at once. Calling it
// is optional and any number of calls load them once: the first call into libcurl or OpenSSL
// waits for the load (or does it) either way. A process that cannot load them writes why to
// standard error and ends with exit code 127, as when a linked library is missing at start.
void LoadNetworkLibrariesAhead();
