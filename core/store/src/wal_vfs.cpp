#include "tovrin_store/wal_vfs.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tovrin_store {

namespace {

// SQLite writes each log frame as its 24-byte header, then its page: two writes a page, each
// frame straddling the file's 4 KB pages, so most pages of the log were written in pieces by
// two or three system calls. Gathered, the kernel sees whole runs of pages. The default VFS
// writes at most 128 KB less a byte in one call (it masks the length), so a write stays below.
constexpr int kCapacity = 124 << 10;
// From the log's file format: a 32-byte file header, then frames, each a 24-byte header whose
// second big-endian word is, in a transaction's commit frame only, the database's size in pages.
constexpr int kLogHeader = 32;
constexpr int kFrameHeader = 24;

// From the shared index's layout: the first copy of its header, whose fifth word is the log's
// last valid frame; then, after the second copy, the checkpoint's record, whose ninth word is the
// last frame a running checkpoint copies. The write lock is the first of its locks, the
// checkpoint's hold on the file the fourth.
constexpr int kIndexLastFrame = 4;
constexpr int kIndexCopyingTo = 32;
constexpr int kWriteLock = 0;
constexpr int kCopyingLock = 3;
// More of the index: the header's change counter (raised at every commit), the database's size
// in pages at the last frame and its page size (a 16-bit field at byte 14, 1 for 64 KB); the
// checkpoint's record's first word, the last frame already copied. Then each frame's page
// number: the first region holds 4,062 of them after the 136-byte header, every later region
// 4,096. The checkpoint's own lock is the second.
constexpr int kIndexChange = 2;
constexpr int kIndexPages = 5;
constexpr int kIndexPageSizeByte = 14;
constexpr int kIndexCopied = 24;
constexpr int kIndexHeaderWords = 34;
constexpr std::uint32_t kFramesInFirstRegion = 4096 - kIndexHeaderWords;
constexpr std::uint32_t kFramesInRegion = 4096;
constexpr int kCheckpointLock = 1;

// A file opened through this VFS: the default VFS's own file follows it in the same block.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  // The main database file and its open log, each pointing at the other (the shared index's
  // barrier and locks are called on the database file).
  File* log;
  File* db;
  // The log's gathered writes: `used` bytes from offset `start`.
  unsigned char* buffer;
  int used;
  sqlite3_int64 start;
  // The last write was a commit frame's header: the write of its page ends the transaction.
  bool after_commit_header;
  // Database files only. The shared index as SQLite mapped it (its first region, and all of
  // them), and whether this connection holds its write lock, as SQLite asked for it or as taken
  // here.
  volatile std::uint32_t* index;
  volatile std::uint32_t** regions;
  int region_count;
  bool writing;
  bool write_lock_taken;
  // While this connection holds the checkpoint's lock: the index's change counter as it took
  // the lock; then, as it took the copying lock, whether no commit came between the two, and
  // the log's last frame and the database's size in pages then.
  bool checkpoint_lock;
  std::uint32_t change_at_lock;
  bool unchanged_to_copying;
  std::uint32_t frames_at_copying;
  std::uint32_t pages_at_copying;
  // A checkpoint's copies are being gathered (see start_gathering), the offset of its last copy
  // where its copies may meet a commit (-1 otherwise), and the error of a write of them that no
  // call could report yet.
  bool gathering;
  sqlite3_int64 last_copy;
  int unreported;
};

sqlite3_io_methods g_db_methods[3];
sqlite3_io_methods g_log_methods[3];

sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
File* own(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
sqlite3_file* real(sqlite3_file* file) { return own(file)->real; }
const sqlite3_io_methods& real_methods(sqlite3_file* file) { return *real(file)->pMethods; }

template <std::size_t N>
bool is_one_of(const sqlite3_file* file, const sqlite3_io_methods (&table)[N]) {
  return file->pMethods >= &table[0] && file->pMethods < &table[0] + N;
}

int write_out(File* log) {
  log->after_commit_header = false;
  if (log->used == 0) return SQLITE_OK;
  const int used = log->used;
  log->used = 0;
  return log->real->pMethods->xWrite(log->real, log->buffer, used, log->start);
}

// Appends to the gathered writes, first writing them out when they would outgrow the buffer;
// a write larger than the buffer goes straight to the file.
int gather(File* log, const void* data, int amount, sqlite3_int64 offset) {
  if (amount > kCapacity || log->used + amount > kCapacity) {
    if (const int rc = write_out(log); rc != SQLITE_OK) return rc;
    if (amount > kCapacity) return log->real->pMethods->xWrite(log->real, data, amount, offset);
  }
  if (!log->buffer) {
    log->buffer = static_cast<unsigned char*>(std::malloc(kCapacity));
    if (!log->buffer) return SQLITE_NOMEM;
  }
  if (log->used == 0) log->start = offset;
  std::memcpy(log->buffer + log->used, data, static_cast<std::size_t>(amount));
  log->used += amount;
  return SQLITE_OK;
}

bool commit_frame_header(const void* data, int amount, sqlite3_int64 offset) {
  if (amount != kFrameHeader || offset < kLogHeader) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  return (p[4] | p[5] | p[6] | p[7]) != 0;
}

int log_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* log = own(file);
  const bool after_commit_header = log->after_commit_header;
  if (log->used > 0 && offset != log->start + log->used) {
    if (const int rc = write_out(log); rc != SQLITE_OK) return rc;
  }
  log->after_commit_header = false;
  if (commit_frame_header(data, amount, offset)) {
    // Alone (the transaction's only frame, or a header rewritten in place), it is written at
    // once, so that nothing of a commit waits for a call that cannot report an error.
    const int rc = log->used == 0 ? log->real->pMethods->xWrite(log->real, data, amount, offset)
                                  : gather(log, data, amount, offset);
    log->after_commit_header = rc == SQLITE_OK;
    return rc;
  }
  if (after_commit_header) {
    if (log->used == 0) return log->real->pMethods->xWrite(log->real, data, amount, offset);
    if (const int rc = gather(log, data, amount, offset); rc != SQLITE_OK) return rc;
    return write_out(log);
  }
  return gather(log, data, amount, offset);
}

int log_close(sqlite3_file* file) {
  File* log = own(file);
  const int written = write_out(log);
  if (log->db) log->db->log = nullptr;
  std::free(log->buffer);
  log->buffer = nullptr;
  const int rc = real_methods(file).xClose(log->real);
  return written != SQLITE_OK ? written : rc;
}

int log_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  if (const int rc = write_out(own(file)); rc != SQLITE_OK) return rc;
  return real_methods(file).xRead(real(file), data, amount, offset);
}

int log_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (const int rc = write_out(own(file)); rc != SQLITE_OK) return rc;
  return real_methods(file).xTruncate(real(file), size);
}

int log_sync(sqlite3_file* file, int flags) {
  if (const int rc = write_out(own(file)); rc != SQLITE_OK) return rc;
  return real_methods(file).xSync(real(file), flags);
}

int log_file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (const int rc = write_out(own(file)); rc != SQLITE_OK) return rc;
  return real_methods(file).xFileSize(real(file), size);
}

int log_lock(sqlite3_file* file, int level) {
  if (const int rc = write_out(own(file)); rc != SQLITE_OK) return rc;
  return real_methods(file).xLock(real(file), level);
}

int log_unlock(sqlite3_file* file, int level) {
  if (const int rc = write_out(own(file)); rc != SQLITE_OK) return rc;
  return real_methods(file).xUnlock(real(file), level);
}

int log_check_reserved(sqlite3_file* file, int* out) {
  if (const int rc = write_out(own(file)); rc != SQLITE_OK) return rc;
  return real_methods(file).xCheckReservedLock(real(file), out);
}

int log_file_control(sqlite3_file* file, int op, void* arg) {
  if (const int rc = write_out(own(file)); rc != SQLITE_OK) return rc;
  return real_methods(file).xFileControl(real(file), op, arg);
}

int log_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;
  if (const int rc = write_out(own(file)); rc != SQLITE_OK) return rc;
  if (real_methods(file).iVersion < 3) return SQLITE_OK;
  return real_methods(file).xFetch(real(file), offset, amount, out);
}

int log_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  if (real_methods(file).iVersion < 3) return SQLITE_OK;
  return real_methods(file).xUnfetch(real(file), offset, page);
}

// The database file's own calls, passed on; the shared index's barrier and locks first write out
// what its log gathered: another connection learns of a commit through them.
//
// A checkpoint copies each page into the database file with a write of its own, and each write
// into a growing file costs the kernel a page allocation; gathered into runs they cost about a
// third. They are gathered only where an error in writing them is the answer of a call SQLite
// looks at before it records them as copied:
// - When, as they start, they reach the log's last frame and no commit can add one (this
//   connection holds the log's write lock: taken here if it was free, let go of at the
//   truncation or when the checkpoint ends), SQLite truncates the file to its size (then syncs
//   it) once it has copied the whole log, and records the copies only if both succeeded.
//   Everything gathered is written out first; an error then is the truncation's answer.
// - Otherwise a commit may land while they are made, and SQLite records them right after the
//   file control that ends the copying, whose answer it ignores. It copies the pages of the
//   frames after the last one copied up to the frame it may copy to, each page once (its last
//   frame there), in the order of their numbers, leaving out those past the database's size.
//   It reads the index's header (the last frame, the size) between taking the checkpoint's lock
//   and the copying lock: where no commit came between the two (the change counter is the
//   same) and it may copy up to that last frame, the page list is known here, and the copy of
//   its last page writes out everything gathered, in the call whose answer SQLite checks. A
//   reader on older frames, or a commit between the locks, leaves the copies a page a call.
void let_go_of_write_lock(File* db) {
  if (!db->write_lock_taken) return;
  db->write_lock_taken = false;
  db->real->pMethods->xShmLock(db->real, kWriteLock, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
}

// The frame's page number as the index holds it; 0 where its region is not mapped here.
std::uint32_t page_of_frame(const File* db, std::uint32_t frame) {
  const std::uint32_t region = frame <= kFramesInFirstRegion ? 0 : 1 + (frame - kFramesInFirstRegion - 1) / kFramesInRegion;
  if (static_cast<int>(region) >= db->region_count || !db->regions[region]) return 0;
  if (region == 0) return db->regions[0][kIndexHeaderWords + frame - 1];
  return db->regions[region][frame - kFramesInFirstRegion - (region - 1) * kFramesInRegion - 1];
}

// The offset of the checkpoint's last copy (see above), or -1 where it is not known here.
sqlite3_int64 last_copy_offset(const File* db) {
  if (!db->checkpoint_lock || !db->unchanged_to_copying) return -1;
  volatile std::uint32_t* index = db->index;
  const std::uint32_t copy_to = index[kIndexCopyingTo];
  if (copy_to != db->frames_at_copying) return -1;
  const std::uint32_t copied = index[kIndexCopied];
  if (copied >= copy_to) return -1;
  std::uint32_t last = 0;
  for (std::uint32_t frame = copied + 1; frame <= copy_to; ++frame) {
    const std::uint32_t page = page_of_frame(db, frame);
    if (page == 0) return -1;
    if (page <= db->pages_at_copying && page > last) last = page;
  }
  std::uint16_t size_field = 0;
  std::memcpy(&size_field, const_cast<const unsigned char*>(reinterpret_cast<volatile unsigned char*>(index)) +
                               kIndexPageSizeByte, sizeof size_field);
  const sqlite3_int64 page_size = size_field == 1 ? 65536 : size_field;
  if (last == 0 || page_size < 512) return -1;
  return (static_cast<sqlite3_int64>(last) - 1) * page_size;
}

void start_gathering(File* db) {
  db->last_copy = -1;
  if (!db->index || db->real->pMethods->iVersion < 2) return;
  if (!db->writing) {
    if (db->real->pMethods->xShmLock(db->real, kWriteLock, 1, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) == SQLITE_OK)
      db->write_lock_taken = true;
  }
  if ((db->writing || db->write_lock_taken) && db->index[kIndexCopyingTo] == db->index[kIndexLastFrame]) {
    db->gathering = true;
    return;
  }
  let_go_of_write_lock(db);
  db->last_copy = last_copy_offset(db);
  db->gathering = db->last_copy >= 0;
}

int end_gathering(File* db) {
  db->gathering = false;
  db->last_copy = -1;
  const int rc = write_out(db);
  if (rc != SQLITE_OK) db->unreported = rc;
  return rc;
}

// Before any call that could see the file or depend on it: what was gathered is written out. A
// failed write out is every call's answer until the checkpoint ends.
int written_out(sqlite3_file* file) {
  File* db = own(file);
  if (const int rc = write_out(db); rc != SQLITE_OK) return rc;
  return db->unreported;
}

int db_close(sqlite3_file* file) {
  File* db = own(file);
  if (File* log = db->log) {
    write_out(log);
    log->db = nullptr;
  }
  const int written = written_out(file);
  let_go_of_write_lock(db);
  std::free(db->buffer);
  db->buffer = nullptr;
  std::free(db->regions);
  db->regions = nullptr;
  db->region_count = 0;
  const int rc = real_methods(file).xClose(real(file));
  return written != SQLITE_OK ? written : rc;
}

int db_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  if (const int rc = written_out(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xRead(real(file), data, amount, offset);
}

int db_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* db = own(file);
  if (!db->gathering) {
    if (const int rc = written_out(file); rc != SQLITE_OK) return rc;
    return real_methods(file).xWrite(real(file), data, amount, offset);
  }
  if (db->used > 0 && offset != db->start + db->used) {
    if (const int rc = write_out(db); rc != SQLITE_OK) return rc;
  }
  if (const int rc = gather(db, data, amount, offset); rc != SQLITE_OK) return rc;
  // The last copy (or, against all reckoning, one past it) writes out what was gathered.
  if (db->last_copy >= 0 && offset >= db->last_copy) {
    db->gathering = false;
    db->last_copy = -1;
    return write_out(db);
  }
  return SQLITE_OK;
}

int db_truncate(sqlite3_file* file, sqlite3_int64 size) {
  const int written = written_out(file);
  let_go_of_write_lock(own(file));
  if (written != SQLITE_OK) return written;
  return real_methods(file).xTruncate(real(file), size);
}

int db_sync(sqlite3_file* file, int flags) {
  if (const int rc = written_out(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xSync(real(file), flags);
}

int db_file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (const int rc = written_out(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xFileSize(real(file), size);
}

int db_lock(sqlite3_file* file, int level) {
  if (const int rc = written_out(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xLock(real(file), level);
}

int db_unlock(sqlite3_file* file, int level) {
  if (const int rc = written_out(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xUnlock(real(file), level);
}

int db_check_reserved(sqlite3_file* file, int* out) {
  if (const int rc = written_out(file); rc != SQLITE_OK) return rc;
  return real_methods(file).xCheckReservedLock(real(file), out);
}

// The file control through which a connection at rest lets go of its gathering buffers (an op
// code SQLite does not use); they are made again by the next write that gathers.
constexpr int kLetGoOfBuffers = 0x74760001;

void let_go_of_buffer(File* file) {
  if (!file || file->used > 0) return;
  std::free(file->buffer);
  file->buffer = nullptr;
}

int db_file_control(sqlite3_file* file, int op, void* arg) {
  File* db = own(file);
  if (op == kLetGoOfBuffers) {
    if (const int rc = written_out(file); rc != SQLITE_OK) return rc;
    if (!db->gathering) let_go_of_buffer(db);
    let_go_of_buffer(db->log);
    return SQLITE_OK;
  }
  if (op == SQLITE_FCNTL_CKPT_DONE) {
    end_gathering(db);
    return real_methods(file).xFileControl(real(file), op, arg);
  }
  if (const int rc = written_out(file); rc != SQLITE_OK) return rc;
  const int rc = real_methods(file).xFileControl(real(file), op, arg);
  if (op == SQLITE_FCNTL_CKPT_START) start_gathering(db);
  return rc;
}

int sector_size(sqlite3_file* file) { return real_methods(file).xSectorSize(real(file)); }
int device_characteristics(sqlite3_file* file) { return real_methods(file).xDeviceCharacteristics(real(file)); }

int write_out_log_of(sqlite3_file* file) {
  File* log = own(file)->log;
  return log ? write_out(log) : SQLITE_OK;
}

int shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  if (real_methods(file).iVersion < 2) return SQLITE_IOERR_SHMMAP;
  const int rc = real_methods(file).xShmMap(real(file), region, size, extend, out);
  if (rc != SQLITE_OK || !*out || region < 0) return rc;
  File* db = own(file);
  if (region == 0) db->index = static_cast<volatile std::uint32_t*>(*out);
  if (region >= db->region_count) {
    const int count = region + 1;
    void* grown = std::realloc(db->regions, sizeof(*db->regions) * static_cast<std::size_t>(count));
    // Without the list, no page list is known here: the copies then go a page a call.
    if (!grown) return rc;
    db->regions = static_cast<volatile std::uint32_t**>(grown);
    for (int i = db->region_count; i < count; ++i) db->regions[i] = nullptr;
    db->region_count = count;
  }
  db->regions[region] = static_cast<volatile std::uint32_t*>(*out);
  return rc;
}

int shm_lock(sqlite3_file* file, int offset, int count, int flags) {
  if (real_methods(file).iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  File* db = own(file);
  const bool unlock = flags & SQLITE_SHM_UNLOCK;
  // The checkpoint's hold on the file let go of: its copies are over, whatever became of them.
  if (unlock && offset <= kCopyingLock && kCopyingLock < offset + count) {
    db->gathering = false;
    db->last_copy = -1;
    write_out(db);
    db->unreported = SQLITE_OK;
    let_go_of_write_lock(db);
  }
  const int rc = write_out_log_of(file);
  // A lock taken needs the log whole; a lock let go of goes, whatever became of the writes.
  if (rc != SQLITE_OK && !unlock) return rc;
  const bool exclusive = flags & SQLITE_SHM_EXCLUSIVE;
  const bool write_lock = offset <= kWriteLock && kWriteLock < offset + count && exclusive;
  const bool checkpoint_lock = offset <= kCheckpointLock && kCheckpointLock < offset + count && exclusive;
  const bool copying_lock = offset <= kCopyingLock && kCopyingLock < offset + count && exclusive;
  const int result = real_methods(file).xShmLock(real(file), offset, count, flags);
  if (write_lock && result == SQLITE_OK) db->writing = !unlock;
  if (checkpoint_lock && result == SQLITE_OK) {
    db->checkpoint_lock = !unlock && db->index;
    db->unchanged_to_copying = false;
    if (db->checkpoint_lock) db->change_at_lock = db->index[kIndexChange];
  }
  // Between the two locks SQLite reads the index's header: the last frame it may copy to.
  if (copying_lock && !unlock && result == SQLITE_OK && db->checkpoint_lock) {
    volatile std::uint32_t* index = db->index;
    db->frames_at_copying = index[kIndexLastFrame];
    db->pages_at_copying = index[kIndexPages];
    db->unchanged_to_copying = index[kIndexChange] == db->change_at_lock;
  }
  return result;
}

void shm_barrier(sqlite3_file* file) {
  if (real_methods(file).iVersion < 2) return;
  // Before the second copy of the index's header that publishes a commit. A commit's frames
  // were written out with its commit frame; this covers any other order of calls.
  write_out_log_of(file);
  real_methods(file).xShmBarrier(real(file));
}

int shm_unmap(sqlite3_file* file, int remove) {
  if (real_methods(file).iVersion < 2) return SQLITE_OK;
  write_out_log_of(file);
  File* db = own(file);
  db->gathering = false;
  write_out(db);
  let_go_of_write_lock(db);
  db->index = nullptr;
  db->checkpoint_lock = false;
  for (int i = 0; i < db->region_count; ++i) db->regions[i] = nullptr;
  return real_methods(file).xShmUnmap(real(file), remove);
}

int db_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;
  if (const int rc = written_out(file); rc != SQLITE_OK) return rc;
  if (real_methods(file).iVersion < 3) return SQLITE_OK;
  return real_methods(file).xFetch(real(file), offset, amount, out);
}

int db_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  if (real_methods(file).iVersion < 3) return SQLITE_OK;
  return real_methods(file).xUnfetch(real(file), offset, page);
}

int vfs_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* base = real_vfs(vfs);
  // Every other file (journals, temporary files) is the default VFS's own, in the same block.
  if (!(flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL))) return base->xOpen(base, name, file, flags, out_flags);
  File* f = own(file);
  std::memset(f, 0, sizeof(File));
  f->last_copy = -1;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  const int rc = base->xOpen(base, name, f->real, flags, out_flags);
  // SQLite closes a file whose methods are set, even when its open failed.
  if (!f->real->pMethods) return rc;
  const int version = f->real->pMethods->iVersion;
  const int index = (version < 1 ? 1 : version > 3 ? 3 : version) - 1;
  if (flags & SQLITE_OPEN_WAL) {
    f->base.pMethods = &g_log_methods[index];
    sqlite3_file* db = name ? sqlite3_database_file_object(name) : nullptr;
    if (rc == SQLITE_OK && db && is_one_of(db, g_db_methods)) {
      f->db = own(db);
      own(db)->log = f;
    }
  } else {
    f->base.pMethods = &g_db_methods[index];
  }
  return rc;
}

int vfs_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync_dir);
}
int vfs_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return real_vfs(vfs)->xAccess(real_vfs(vfs), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return real_vfs(vfs)->xFullPathname(real_vfs(vfs), name, size, out);
}
void* vfs_dl_open(sqlite3_vfs* vfs, const char* name) { return real_vfs(vfs)->xDlOpen(real_vfs(vfs), name); }
void vfs_dl_error(sqlite3_vfs* vfs, int size, char* out) { real_vfs(vfs)->xDlError(real_vfs(vfs), size, out); }
void (*vfs_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return real_vfs(vfs)->xDlSym(real_vfs(vfs), handle, symbol);
}
void vfs_dl_close(sqlite3_vfs* vfs, void* handle) { real_vfs(vfs)->xDlClose(real_vfs(vfs), handle); }
int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) {
  return real_vfs(vfs)->xRandomness(real_vfs(vfs), size, out);
}
int vfs_sleep(sqlite3_vfs* vfs, int micros) { return real_vfs(vfs)->xSleep(real_vfs(vfs), micros); }
int vfs_current_time(sqlite3_vfs* vfs, double* out) { return real_vfs(vfs)->xCurrentTime(real_vfs(vfs), out); }
int vfs_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return real_vfs(vfs)->xGetLastError(real_vfs(vfs), size, out);
}
int vfs_current_time64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return real_vfs(vfs)->xCurrentTimeInt64(real_vfs(vfs), out);
}
int vfs_set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return real_vfs(vfs)->xSetSystemCall(real_vfs(vfs), name, call);
}
sqlite3_syscall_ptr vfs_get_system_call(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xGetSystemCall(real_vfs(vfs), name);
}
const char* vfs_next_system_call(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xNextSystemCall(real_vfs(vfs), name);
}

void fill_methods() {
  for (int i = 0; i < 3; ++i) {
    sqlite3_io_methods& db = g_db_methods[i];
    db = {};
    db.iVersion = i + 1;
    db.xClose = db_close;
    db.xRead = db_read;
    db.xWrite = db_write;
    db.xTruncate = db_truncate;
    db.xSync = db_sync;
    db.xFileSize = db_file_size;
    db.xLock = db_lock;
    db.xUnlock = db_unlock;
    db.xCheckReservedLock = db_check_reserved;
    db.xFileControl = db_file_control;
    db.xSectorSize = sector_size;
    db.xDeviceCharacteristics = device_characteristics;
    if (i >= 1) {
      db.xShmMap = shm_map;
      db.xShmLock = shm_lock;
      db.xShmBarrier = shm_barrier;
      db.xShmUnmap = shm_unmap;
    }
    if (i >= 2) {
      db.xFetch = db_fetch;
      db.xUnfetch = db_unfetch;
    }
    sqlite3_io_methods& log = g_log_methods[i];
    log = db;
    log.xClose = log_close;
    log.xRead = log_read;
    log.xWrite = log_write;
    log.xTruncate = log_truncate;
    log.xSync = log_sync;
    log.xFileSize = log_file_size;
    log.xLock = log_lock;
    log.xUnlock = log_unlock;
    log.xCheckReservedLock = log_check_reserved;
    log.xFileControl = log_file_control;
    if (i >= 2) {
      log.xFetch = log_fetch;
      log.xUnfetch = log_unfetch;
    }
  }
}

sqlite3_vfs* make_vfs(sqlite3_vfs* base, const char* name) {
  static std::once_flag filled;
  std::call_once(filled, fill_methods);
  auto* vfs = new sqlite3_vfs{};
  vfs->iVersion = base->iVersion < 3 ? base->iVersion : 3;
  vfs->szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
  vfs->mxPathname = base->mxPathname;
  vfs->zName = name;
  vfs->pAppData = base;
  vfs->xOpen = vfs_open;
  vfs->xDelete = vfs_delete;
  vfs->xAccess = vfs_access;
  vfs->xFullPathname = vfs_full_pathname;
  vfs->xDlOpen = base->xDlOpen ? vfs_dl_open : nullptr;
  vfs->xDlError = base->xDlError ? vfs_dl_error : nullptr;
  vfs->xDlSym = base->xDlSym ? vfs_dl_sym : nullptr;
  vfs->xDlClose = base->xDlClose ? vfs_dl_close : nullptr;
  vfs->xRandomness = vfs_randomness;
  vfs->xSleep = vfs_sleep;
  vfs->xCurrentTime = vfs_current_time;
  vfs->xGetLastError = vfs_last_error;
  if (vfs->iVersion >= 2) vfs->xCurrentTimeInt64 = base->xCurrentTimeInt64 ? vfs_current_time64 : nullptr;
  if (vfs->iVersion >= 3) {
    vfs->xSetSystemCall = base->xSetSystemCall ? vfs_set_system_call : nullptr;
    vfs->xGetSystemCall = base->xGetSystemCall ? vfs_get_system_call : nullptr;
    vfs->xNextSystemCall = base->xNextSystemCall ? vfs_next_system_call : nullptr;
  }
  if (sqlite3_vfs_register(vfs, 0) != SQLITE_OK) {
    delete vfs;
    return nullptr;
  }
  return vfs;
}

}  // namespace

const char* buffered_wal_vfs() {
  static const char* name = [] () -> const char* {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    sqlite3_vfs* vfs = base ? make_vfs(base, "tovrin-wal") : nullptr;
    return vfs ? vfs->zName : nullptr;
  }();
  return name;
}

void let_go_of_gathering_buffers(sqlite3* conn) noexcept {
  // Nothing to do (and not found) where the connection's file is not of this layer.
  (void)sqlite3_file_control(conn, "main", kLetGoOfBuffers, nullptr);
}

const char* buffered_wal_vfs_over(const char* base_name, const char* name) {
  sqlite3_vfs* base = sqlite3_vfs_find(base_name);
  sqlite3_vfs* vfs = base && name ? make_vfs(base, name) : nullptr;
  return vfs ? vfs->zName : nullptr;
}

}  // namespace tovrin_store
