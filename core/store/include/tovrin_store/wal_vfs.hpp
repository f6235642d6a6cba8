#pragma once
// The store's file layer: SQLite's default one, with the write-ahead log's writes gathered.

struct sqlite3;

namespace tovrin_store {

// The name of a VFS, registered on the first call (not as the default), that is the process's
// default VFS except for write-ahead log files: there, contiguous writes are gathered and
// written out in one write of up to 124 KB, where SQLite writes each frame as two (its header,
// then its page). A transaction's frames are all in the file once its commit frame is written
// (an error in those writes fails the commit), and before anything can depend on them: any
// read, size, truncate, sync, file control or lock of the log, and the barrier and locks of
// the shared index through which other connections learn of a commit. A checkpoint's copies
// into the database file are gathered too where an error in writing them is the answer of a
// call SQLite checks before it counts them as copied (see wal_vfs.cpp). Every connection to a store file uses it. Null where
// SQLite has no default VFS.
const char* buffered_wal_vfs();

// Lets go of the connection's gathering buffers (124 KB for its log, as much for its checkpoints'
// copies) where nothing is gathered in them: for a connection at rest.
void let_go_of_gathering_buffers(sqlite3* conn) noexcept;

// The same layer over the VFS named `base_name` (the default where null), registered as `name`
// (kept by the caller for the process's life); for tests that put a VFS of their own beneath it.
const char* buffered_wal_vfs_over(const char* base_name, const char* name);

}  // namespace tovrin_store
