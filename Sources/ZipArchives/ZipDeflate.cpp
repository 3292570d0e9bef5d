// Deflating large entries on several threads. The data is cut into pieces
// of kPieceSize bytes; each piece is deflated by zlib on its own, primed
// with the 32 KiB before it as dictionary and ended with a sync flush (an
// empty stored block), and only the last piece ends the stream. The pieces
// joined in order are one raw deflate stream, as long as a single-threaded
// one within a few bytes per piece. The caller's thread does all the
// writing, in order, at the running offset, and deflates pieces itself
// while it waits. The worker threads belong to the archive: made for its
// first large entry, ended with it.
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ZipInternal.h"

namespace zipcore {

namespace {

constexpr size_t kWindow = 32768;

struct Piece {
  ByteArray in;  // the dictionary (up to 32 KiB), then the piece's data
  size_t dictSize = 0;
  int level = 0;
  bool last = false;
  bool taken = false;
  bool done = false;
  bool failed = false;
  ByteArray out;
};

// A zlib stream kept by one thread, set up again when the level changes.
struct Deflater {
  z_stream zs{};
  int level = -1;
  bool Prepare(int wanted) {
    if (level == wanted) return true;
    End();
    if (deflateInit2(&zs, wanted, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    level = wanted;
    return true;
  }
  void End() {
    if (level >= 0) deflateEnd(&zs);
    level = -1;
  }
};

}  // namespace

struct ParallelDeflate {
  std::mutex m;
  std::condition_variable work, finished;
  std::deque<Piece*> queue;  // in stream order; the head is written next
  bool stop = false;
  std::vector<std::thread> workers;
  Deflater own;  // the caller's thread's
  // The entry being deflated.
  mz_zip_archive* zip = nullptr;
  int level = 0;
  uint64_t ofs = 0;
  uint64_t compSize = 0;
  bool failed = false;
  Piece* filling = nullptr;  // the piece being filled by Put
  size_t maxInFlight = 0;
};

namespace {

bool Compress(Deflater& d, Piece& p) {
  z_stream& zs = d.zs;
  if (!d.Prepare(p.level) || deflateReset(&zs) != Z_OK) return false;
  if (p.dictSize && deflateSetDictionary(&zs, p.in.p, static_cast<uInt>(p.dictSize)) != Z_OK) return false;
  size_t size = p.in.size - p.dictSize;
  size_t cap = deflateBound(&zs, size) + 64;
  if (!Reserve(p.out, cap)) return false;
  zs.next_in = p.in.p + p.dictSize;
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = p.out.p;
  zs.avail_out = static_cast<uInt>(cap);
  int ret = deflate(&zs, p.last ? Z_FINISH : Z_SYNC_FLUSH);
  p.out.size = cap - zs.avail_out;
  return zs.avail_in == 0 && (p.last ? ret == Z_STREAM_END : ret == Z_OK && zs.avail_out > 0);
}

// The first piece in stream order that no thread has taken (lock held).
Piece* Untaken(ParallelDeflate* pd) {
  for (Piece* p : pd->queue) {
    if (!p->taken) return p;
  }
  return nullptr;
}

// Deflates a piece taken under the lock, and marks it done.
void Run(ParallelDeflate* pd, Deflater& d, Piece* p, std::unique_lock<std::mutex>& lock) {
  p->taken = true;
  lock.unlock();
  bool ok = Compress(d, *p);
  lock.lock();
  p->failed = !ok;
  p->done = true;
  pd->finished.notify_all();
}

void Work(ParallelDeflate* pd) {
  Deflater d;
  std::unique_lock<std::mutex> lock(pd->m);
  for (;;) {
    Piece* next = nullptr;
    pd->work.wait(lock, [&] { return (next = Untaken(pd)) != nullptr || pd->stop; });
    if (!next) break;
    Run(pd, d, next, lock);
  }
  d.End();
}

void FreePiece(Piece* p) {
  Free(p->in);
  Free(p->out);
  delete p;
}

// Writes out the finished pieces at the head of the queue; with `wait`,
// first sees the head piece done, deflating pieces itself meanwhile. False
// once anything failed.
bool Drain(ParallelDeflate* pd, bool wait) {
  std::unique_lock<std::mutex> lock(pd->m);
  while (!pd->queue.empty()) {
    Piece* head = pd->queue.front();
    if (!head->done) {
      if (!wait) break;
      if (Piece* own = Untaken(pd)) {
        Run(pd, pd->own, own, lock);
        continue;
      }
      pd->finished.wait(lock, [&] { return head->done; });
    }
    pd->queue.pop_front();
    lock.unlock();
    if (head->failed) {
      pd->failed = true;
    } else if (!pd->failed) {
      if (WriteAt(pd->zip, pd->ofs, head->out.p, head->out.size) != head->out.size) pd->failed = true;
      pd->ofs += head->out.size;
      pd->compSize += head->out.size;
    }
    FreePiece(head);
    wait = false;
    lock.lock();
  }
  return !pd->failed;
}

}  // namespace

ParallelDeflate* ParallelDeflateStart(mz_zip_archive* pZip, uint64_t dataOfs, int level, unsigned threads) {
  mz_zip_internal_state* st = pZip->m_pState;
  if (!st->deflater) {
    auto* pd = new (std::nothrow) ParallelDeflate();
    if (!pd) return nullptr;
    try {
      for (unsigned i = 0; i < threads; ++i) pd->workers.emplace_back(Work, pd);
    } catch (const std::system_error&) {
      // Fewer threads than asked for still work; none at all do not.
    }
    if (pd->workers.empty()) {
      delete pd;
      return nullptr;
    }
    st->deflater = pd;
  }
  ParallelDeflate* pd = st->deflater;
  pd->zip = pZip;
  pd->level = level;
  pd->ofs = dataOfs;
  pd->compSize = 0;
  pd->failed = false;
  pd->filling = nullptr;
  pd->maxInFlight = 2 * (pd->workers.size() + 1);
  return pd;
}

bool ParallelDeflatePut(ParallelDeflate* pd, const uint8_t* data, size_t n, bool last) {
  if (pd->failed) return false;
  Piece* p = pd->filling;
  if (!p) {
    p = pd->filling = new (std::nothrow) Piece();
    if (!p) return !(pd->failed = true);
  }
  if (!Append(p->in, data, n)) return !(pd->failed = true);
  if (p->in.size - p->dictSize < kPieceSize && !last) return true;

  // The piece is full: the next one starts with its last 32 KiB as
  // dictionary, and this one goes to the workers.
  p->last = last;
  p->level = pd->level;
  pd->filling = nullptr;
  if (!last) {
    Piece* next = new (std::nothrow) Piece();
    size_t dict = std::min(kWindow, p->in.size - p->dictSize);
    if (!next || !Reserve(next->in, kPieceSize + kWindow) || !Append(next->in, p->in.p + p->in.size - dict, dict)) {
      if (next) FreePiece(next);
      FreePiece(p);
      return !(pd->failed = true);
    }
    next->dictSize = dict;
    pd->filling = next;
  }
  size_t inFlight;
  {
    std::lock_guard<std::mutex> lock(pd->m);
    pd->queue.push_back(p);
    inFlight = pd->queue.size();
  }
  pd->work.notify_one();
  return Drain(pd, inFlight >= pd->maxInFlight);
}

bool ParallelDeflateEnd(ParallelDeflate* pd, uint64_t* compSize, uint64_t* dataEnd) {
  // An entry given up (cancelled, or not given its last piece) writes no
  // more: pieces no thread has taken are dropped, those at work are waited
  // for.
  bool ok = !pd->failed && !pd->filling;
  pd->failed = !ok;
  if (pd->filling) FreePiece(pd->filling);
  pd->filling = nullptr;
  if (!ok) {
    std::lock_guard<std::mutex> lock(pd->m);
    for (auto it = pd->queue.begin(); it != pd->queue.end();) {
      if ((*it)->taken) {
        ++it;
      } else {
        FreePiece(*it);
        it = pd->queue.erase(it);
      }
    }
  }
  while (!pd->queue.empty()) Drain(pd, true);
  *compSize = pd->compSize;
  *dataEnd = pd->ofs;
  return ok && !pd->failed;
}

void ParallelDeflateFree(ParallelDeflate* pd) {
  if (!pd) return;
  {
    std::lock_guard<std::mutex> lock(pd->m);
    pd->stop = true;
  }
  pd->work.notify_all();
  for (std::thread& t : pd->workers) t.join();
  for (Piece* p : pd->queue) FreePiece(p);
  if (pd->filling) FreePiece(pd->filling);
  pd->own.End();
  delete pd;
}

}  // namespace zipcore
