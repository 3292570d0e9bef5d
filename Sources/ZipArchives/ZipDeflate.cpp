// Deflating one large entry on several threads. The data is cut into
// pieces of kPieceSize bytes; each piece is deflated by zlib on its own,
// primed with the 32 KiB before it as dictionary and ended with a sync
// flush (an empty stored block), and only the last piece ends the stream.
// The pieces joined in order are one raw deflate stream, as long as a
// single-threaded one within a few bytes per piece. The caller's thread
// does all the writing, in order, at the running offset.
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
  bool last = false;
  bool taken = false;
  bool done = false;
  bool failed = false;
  ByteArray out;
};

}  // namespace

struct ParallelDeflate {
  mz_zip_archive* zip;
  int level;
  uint64_t ofs;
  uint64_t compSize = 0;
  bool failed = false;
  std::mutex m;
  std::condition_variable work, finished;
  std::deque<Piece*> queue;  // in stream order; the head is written next
  Piece* filling = nullptr;  // the piece being filled by Put
  bool stop = false;
  std::vector<std::thread> workers;
  size_t maxInFlight;
};

namespace {

bool Compress(z_stream& zs, Piece& p) {
  if (deflateReset(&zs) != Z_OK) return false;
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

void Work(ParallelDeflate* pd) {
  z_stream zs{};
  bool ready = deflateInit2(&zs, pd->level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  std::unique_lock<std::mutex> lock(pd->m);
  for (;;) {
    Piece* next = nullptr;
    pd->work.wait(lock, [&] {
      for (Piece* p : pd->queue) {
        if (!p->taken) {
          next = p;
          return true;
        }
      }
      return pd->stop;
    });
    if (!next) break;
    next->taken = true;
    lock.unlock();
    bool ok = ready && Compress(zs, *next);
    lock.lock();
    next->failed = !ok;
    next->done = true;
    pd->finished.notify_all();
  }
  if (ready) deflateEnd(&zs);
}

void FreePiece(Piece* p) {
  Free(p->in);
  Free(p->out);
  delete p;
}

// Writes out the finished pieces at the head of the queue; with `wait`,
// waits for the head piece first. False once anything failed.
bool Drain(ParallelDeflate* pd, bool wait) {
  std::unique_lock<std::mutex> lock(pd->m);
  while (!pd->queue.empty()) {
    Piece* head = pd->queue.front();
    if (!head->done) {
      if (!wait) break;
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
  auto* pd = new (std::nothrow) ParallelDeflate();
  if (!pd) return nullptr;
  pd->zip = pZip;
  pd->level = level;
  pd->ofs = dataOfs;
  pd->maxInFlight = 2 * threads;
  try {
    for (unsigned i = 0; i < threads; ++i) pd->workers.emplace_back(Work, pd);
  } catch (const std::system_error&) {
    // Fewer threads than asked for still work; none at all do not.
  }
  if (pd->workers.empty()) {
    delete pd;
    return nullptr;
  }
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
  if (!last) {
    Piece* next = pd->filling = new (std::nothrow) Piece();
    size_t dict = std::min(kWindow, p->in.size - p->dictSize);
    if (!next || !Reserve(next->in, kPieceSize + kWindow) || !Append(next->in, p->in.p + p->in.size - dict, dict)) {
      if (next) FreePiece(next);
      pd->filling = nullptr;
      FreePiece(p);
      return !(pd->failed = true);
    }
    next->dictSize = dict;
  } else {
    pd->filling = nullptr;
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
  // more: pieces no worker has taken are dropped.
  bool ok = !pd->failed && !pd->filling;
  pd->failed = !ok;
  {
    std::lock_guard<std::mutex> lock(pd->m);
    if (!ok) {
      for (auto it = pd->queue.begin(); it != pd->queue.end();) {
        if (!(*it)->taken) {
          FreePiece(*it);
          it = pd->queue.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  while (Drain(pd, true) && !pd->queue.empty()) {
  }
  {
    std::unique_lock<std::mutex> lock(pd->m);
    // Pieces still at work after a failure finish before the threads stop.
    pd->finished.wait(lock, [&] {
      for (Piece* p : pd->queue) {
        if (!p->done) return false;
      }
      return true;
    });
    for (Piece* p : pd->queue) FreePiece(p);
    pd->queue.clear();
    pd->stop = true;
  }
  pd->work.notify_all();
  for (std::thread& t : pd->workers) t.join();
  if (pd->filling) FreePiece(pd->filling);
  ok = ok && !pd->failed;
  *compSize = pd->compSize;
  *dataEnd = pd->ofs;
  delete pd;
  return ok;
}

}  // namespace zipcore
