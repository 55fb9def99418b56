// The rings against a live peer: another thread works the other side of the
// same memory at full speed, so the double reads and the compare-and-swaps
// meet real interleavings, wrap around the entries thousands of times and
// find the rings full and empty. Every record carries its sequence number,
// its length and a checksum, so a torn, lost or repeated record fails.
// Nothing waits for time: an idle side yields, and a side that stays idle
// for STALL_TURNS turns in a row has lost a record or its peer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/channel_client.h"
#include "channel/channel_objects.h"
#include "channel/channel_ring.h"
#include "channel/channel_status.h"
#include "channel/ring_memory.h"

namespace {

constexpr uint64_t READY = RING_ENTRY_READY;
constexpr uint64_t POSTED = RING_ENTRY_POSTED;

// Seconds of yielding, far beyond any wait for the scheduler.
constexpr uint64_t STALL_TURNS = 2000000;

// A record: sequence number, byte length, a payload drawn from both, and in
// its last four bytes a checksum of the rest. Requests and answers differ in
// salt, so a request that comes back unanswered fails too.
constexpr uint32_t RECORD_MINIMUM = 12;
constexpr uint32_t REQUEST_SALT = 0x52657175;
constexpr uint32_t ANSWER_SALT = 0x416E7377;

uint32_t Checksum(const uint8_t* data, uint32_t length, uint32_t salt) {
    uint32_t hash = 2166136261u ^ salt;
    for (uint32_t i = 0; i < length; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

// Lengths from the minimum up to the whole descriptor, mostly not a
// multiple of the 8-byte length unit.
uint32_t RecordLength(uint32_t sequence, uint32_t salt, uint32_t capacity) {
    return RECORD_MINIMUM + ((sequence * 2654435761u) ^ salt) % (capacity - RECORD_MINIMUM + 1);
}

void WriteRecord(uint8_t* to, uint32_t sequence, uint32_t length, uint32_t salt) {
    std::memcpy(to, &sequence, 4);
    std::memcpy(to + 4, &length, 4);
    for (uint32_t i = 8; i < length - 4; ++i) to[i] = static_cast<uint8_t>(sequence * 31 + i * 7 + salt);
    const uint32_t sum = Checksum(to, length - 4, salt);
    std::memcpy(to + length - 4, &sum, 4);
}

// Checks the record in `available` bytes, which must be its length in whole
// units; empty when it holds, else what is wrong.
std::string CheckRecord(const uint8_t* from, uint32_t available, uint32_t salt, uint32_t expectedSequence) {
    uint32_t sequence = 0;
    uint32_t length = 0;
    std::memcpy(&sequence, from, 4);
    std::memcpy(&length, from + 4, 4);
    const std::string which = "record " + std::to_string(expectedSequence) + ": ";
    if (sequence != expectedSequence) return which + "holds sequence number " + std::to_string(sequence);
    if (length < RECORD_MINIMUM || RingLengthUnits(length) * 8 != available) {
        return which + "length " + std::to_string(length) + " in " + std::to_string(available) + " bytes";
    }
    uint32_t sum = 0;
    std::memcpy(&sum, from + length - 4, 4);
    if (sum != Checksum(from, length - 4, salt)) return which + "checksum does not match";
    return std::string();
}

// The sides change shared words only atomically, as the ring code does.
uint64_t LoadWord(uint64_t& word) { return __atomic_load_n(&word, __ATOMIC_SEQ_CST); }
bool SwapWord(uint64_t& word, uint64_t expected, uint64_t desired) {
    return __atomic_compare_exchange_n(&word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// What all sides of one run share: the first failure, which stops them all.
class CRun {
public:
    // Empty is no failure.
    void Fail(const std::string& why) {
        if (why.empty()) return;
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Failure.empty()) m_Failure = why;
        m_Stop = true;
    }
    void Stop() { m_Stop = true; }
    bool Stopped() const { return m_Stop; }
    std::string Failure() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Failure;
    }

private:
    std::mutex m_Lock;
    std::string m_Failure;
    std::atomic<bool> m_Stop{false};
};

// Counts a side's turns without progress; fails the run when there are too
// many in a row.
class CTurns {
public:
    CTurns(CRun* run, const char* side) : m_pRun(run), m_Side(side) {}
    void Turn(bool moved) {
        if (moved) {
            m_Idle = 0;
            return;
        }
        if (++m_Idle > STALL_TURNS) m_pRun->Fail(m_Side + " made no progress: a record is lost or its peer stopped");
        std::this_thread::yield();
    }

private:
    CRun* m_pRun;
    std::string m_Side;
    uint64_t m_Idle = 0;
};

// Peer threads that are always stopped and joined, however the test ends.
class CPeers {
public:
    explicit CPeers(CRun* run) : m_pRun(run) {}
    ~CPeers() { Join(); }
    template <typename Body>
    void Start(Body body) {
        m_Threads.emplace_back(body);
    }
    void Join() {
        m_pRun->Stop();
        for (std::thread& thread : m_Threads) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    CRun* m_pRun;
    std::vector<std::thread> m_Threads;
};

// Entries released so far: each release adds one to its entry's cycle count.
uint64_t Releases(CRingMemory& ring) {
    uint64_t cycles = 0;
    for (uint32_t slot = 0; slot <= ring.Mask(); ++slot) cycles += ring.Entry(slot) >> 24;
    return cycles;
}

uint64_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// The channel's two rings as the driver leaves them after an open: both
// send descriptors free for the client, both receive descriptors posted
// whole for the firmware's answers.
void SetUpChannel(CRingMemory& send, CRingMemory& recv, SharedMemoryChannel* channel, uint32_t* doorbell) {
    const uint64_t wholeUnits = RingDescriptorSize(recv.View()) / 8;
    for (uint32_t d = 0; d < RING_DESCRIPTOR_COUNT; ++d) {
        send.Entry(d) = CRingMemory::MakeEntry(d, 0, READY);
        recv.Entry(d) = CRingMemory::MakeEntry(d, static_cast<uint32_t>(wholeUnits), POSTED);
    }
    for (CRingMemory* ring : {&send, &recv}) {
        ring->Template() = static_cast<uint32_t>(POSTED);
        ring->Producer() = RING_DESCRIPTOR_COUNT;
    }
    channel->mode = CHANNEL_MODE_SHARED_MEMORY;
    SharedMemoryRecord& record = channel->record;
    for (auto ring : {std::make_pair(&record.driver.sendRing, &send), std::make_pair(&record.driver.recvRing, &recv)}) {
        const RingView view = ring.second->View();
        ring.first->entries = Address(view.entries);
        ring.first->pool = Address(view.pool);
        ring.first->sizeShift = view.sizeShift;
    }
    record.driver.doorbell = Address(doorbell);
}

// The management processor's side of a channel: it follows the send ring
// with a cursor of its own, answers each posted request in place by setting
// its ready bit (which frees the descriptor for the client's next take), and
// writes each answer into the next receive descriptor the client posted,
// marking it ready with the answer's length. The indices are the client's;
// the firmware never moves them.
std::string RunFirmware(CRingMemory& send, CRingMemory& recv, uint32_t records, CRun* run) {
    const uint32_t size = RingDescriptorSize(recv.View());
    uint64_t sendCursor = RING_DESCRIPTOR_COUNT;
    uint64_t recvCursor = 0;
    uint32_t requests = 0;
    uint32_t answered = 0;
    std::deque<uint32_t> waiting;  // requests read, their answers not yet posted
    CTurns turns(run, "the firmware");
    while (answered < records && !run->Stopped()) {
        bool moved = false;
        const uint64_t request = LoadWord(send.Entry(sendCursor));
        if ((request & POSTED) != 0 && (request & READY) == 0) {
            const uint32_t d =
                static_cast<uint32_t>((request >> RING_ENTRY_DESCRIPTOR_SHIFT) & RING_ENTRY_DESCRIPTOR_MASK);
            const uint32_t units = static_cast<uint32_t>(request & RING_ENTRY_LENGTH_MASK);
            if (d >= RING_DESCRIPTOR_COUNT) return "the client posted descriptor " + std::to_string(d);
            const std::string wrong = CheckRecord(send.Descriptor(d), units * 8, REQUEST_SALT, requests);
            if (!wrong.empty()) return "the firmware read request " + wrong;
            if (!SwapWord(send.Entry(sendCursor), request, request | READY)) {
                return "the client changed a request it had posted";
            }
            waiting.push_back(requests++);
            ++sendCursor;
            moved = true;
        }
        const uint64_t free = LoadWord(recv.Entry(recvCursor));
        if (!waiting.empty() && (free & POSTED) != 0 && (free & READY) == 0) {
            const uint32_t d =
                static_cast<uint32_t>((free >> RING_ENTRY_DESCRIPTOR_SHIFT) & RING_ENTRY_DESCRIPTOR_MASK);
            if (d >= RING_DESCRIPTOR_COUNT || (free & RING_ENTRY_LENGTH_MASK) * 8 != size) {
                return "the client gave back a receive entry " + std::to_string(free);
            }
            const uint32_t length = RecordLength(waiting.front(), ANSWER_SALT, size);
            WriteRecord(recv.Descriptor(d), waiting.front(), length, ANSWER_SALT);
            const uint64_t answer = (free & ~RING_ENTRY_LENGTH_MASK) | READY | RingLengthUnits(length);
            if (!SwapWord(recv.Entry(recvCursor), free, answer)) {
                return "the client changed a receive descriptor it had posted";
            }
            waiting.pop_front();
            ++recvCursor;
            ++answered;
            moved = true;
        }
        turns.Turn(moved);
    }
    return std::string();
}

// The client: each request goes out as soon as a send descriptor is free,
// each answer is collected without waiting, in order.
std::string RunChannelClient(ChannelHandle channel, uint32_t size, uint32_t records, CRun* run, uint32_t* received) {
    std::vector<uint8_t> packet(size);
    std::vector<uint8_t> buffer(size);
    uint32_t sent = 0;
    CTurns turns(run, "the client");
    while (*received < records && !run->Stopped()) {
        bool moved = false;
        uint32_t status = 0;
        if (sent < records) {
            const uint32_t length = RecordLength(sent, REQUEST_SALT, size);
            WriteRecord(packet.data(), sent, length, REQUEST_SALT);
            const uint32_t count = ChannelSend(channel, packet.data(), length, &status);
            if (status == CHIF_SUCCESS && count == length) {
                ++sent;
                moved = true;
            } else if (status != CHIF_SEND_FIFO_FULL || count != 0) {
                return "send of request " + std::to_string(sent) + ": status " + std::to_string(status);
            }
        }
        const uint32_t count = ChannelRecv(channel, buffer.data(), size, &status, nullptr);
        if (status == CHIF_SUCCESS) {
            const std::string wrong = CheckRecord(buffer.data(), count, ANSWER_SALT, *received);
            if (!wrong.empty()) return "the client received answer " + wrong;
            ++*received;
            moved = true;
        } else if (status != CHIF_RECV_FIFO_EMPTY) {
            return "receive of answer " + std::to_string(*received) + ": status " + std::to_string(status);
        }
        turns.Turn(moved);
    }
    return std::string();
}

// The product's own send and receive against the firmware on another
// thread.
TEST(RingPeerTest, ChannelAgainstLiveFirmware) {
    struct Case {
        const char* what;
        uint32_t entries;
        uint32_t sizeShift;
        uint32_t records;
    } cases[] = {
        {"the driver's rings and descriptors", 8, 12, 2000},
        {"small rings and descriptors", 4, 6, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRingMemory send(c.entries, c.sizeShift);
        CRingMemory recv(c.entries, c.sizeShift);
        std::unique_ptr<SharedMemoryChannel> channel(new SharedMemoryChannel());
        uint32_t doorbell = 0;
        SetUpChannel(send, recv, channel.get(), &doorbell);
        const uint32_t size = RingDescriptorSize(send.View());

        CRun run;
        CPeers peers(&run);
        peers.Start([&] { run.Fail(RunFirmware(send, recv, c.records, &run)); });

        uint32_t received = 0;
        run.Fail(RunChannelClient(channel.get(), size, c.records, &run, &received));
        peers.Join();
        ASSERT_EQ("", run.Failure());
        EXPECT_EQ(c.records, received);
        EXPECT_EQ(send.Consumer(), c.records);
        EXPECT_EQ(send.Producer(), c.records + RING_DESCRIPTOR_COUNT);
        EXPECT_EQ(recv.Consumer(), c.records);
        EXPECT_EQ(recv.Producer(), c.records + RING_DESCRIPTOR_COUNT);
        EXPECT_EQ(Releases(send), c.records);
        EXPECT_EQ(Releases(recv), c.records);
        EXPECT_EQ(doorbell, 1u);
    }
}

// Both sides through the ring code, on two rings whose template marks every
// given entry ready at once: the client gives its two descriptors with
// requests to the forward ring and takes them back with answers from the
// return ring; on the other side one or two peers take the requests, answer
// into the same descriptors and give them to the return ring. Two peers
// compete for the forward ring's consumer index and the return ring's
// producer index and entries; a ring of two entries holds one record, so
// gives meet a full ring all the time.
class CQueueRun {
public:
    CQueueRun(uint32_t entries, uint32_t records) : m_Forward(entries, 8), m_Return(entries, 8), m_Records(records) {
        const uint32_t both = static_cast<uint32_t>(POSTED | READY);
        m_Forward.Template() = both;
        m_Return.Template() = both;
        m_Seen.reset(new std::atomic<bool>[records]);
        for (uint32_t i = 0; i < records; ++i) m_Seen[i] = false;
    }

    // One peer: holds at most one descriptor, answered, until the return
    // ring takes it. Empty, or what went wrong.
    std::string RunPeer(const std::string& name) {
        const RingView forward = m_Forward.View();
        const RingView back = ReturnView();
        const uint32_t size = RingDescriptorSize(forward);
        bool holding = false;
        RingTaken taken;
        uint32_t length = 0;
        int64_t last = -1;
        CTurns turns(&m_Run, name.c_str());
        while (!m_Run.Stopped()) {
            bool moved = false;
            if (holding) {
                moved = RingGive(back, taken.descriptor, length);
                holding = !moved;
            } else {
                const RingTakeResult result = RingTake(forward, &taken);
                if (result == RING_TAKE_INVALID) return name + " took an invalid entry";
                if (result == RING_TAKE_DONE) {
                    uint32_t sequence = 0;
                    std::memcpy(&sequence, taken.address, 4);
                    // Entries leave the forward ring in order, so each peer
                    // sees rising sequence numbers.
                    if (sequence >= m_Records || static_cast<int64_t>(sequence) <= last) {
                        return name + " took request " + std::to_string(sequence) + " after " + std::to_string(last);
                    }
                    const std::string wrong = CheckRecord(taken.address, taken.length, REQUEST_SALT, sequence);
                    if (!wrong.empty()) return name + " read request " + wrong;
                    if (m_Seen[sequence].exchange(true)) {
                        return name + " took request " + std::to_string(sequence) + " twice";
                    }
                    last = sequence;
                    length = RecordLength(sequence, ANSWER_SALT, size);
                    WriteRecord(taken.address, sequence, length, ANSWER_SALT);
                    holding = true;
                    moved = true;
                }
            }
            turns.Turn(moved);
        }
        return std::string();
    }

    // The client: gives each free descriptor with the next request and takes
    // answers back, each in the descriptor its request went out in.
    std::string RunClient(uint32_t* answered) {
        const RingView forward = m_Forward.View();
        const RingView back = ReturnView();
        const uint32_t size = RingDescriptorSize(forward);
        bool out[RING_DESCRIPTOR_COUNT] = {};
        uint32_t inside[RING_DESCRIPTOR_COUNT] = {};  // the request each descriptor out carries
        uint32_t sent = 0;
        CTurns turns(&m_Run, "the client");
        while (*answered < m_Records && !m_Run.Stopped()) {
            bool moved = false;
            const uint32_t d = out[0] ? 1 : 0;
            if (!out[d] && sent < m_Records) {
                const uint32_t length = RecordLength(sent, REQUEST_SALT, size);
                WriteRecord(m_Forward.Descriptor(d), sent, length, REQUEST_SALT);
                if (RingGive(forward, d, length)) {
                    inside[d] = sent++;
                    out[d] = true;
                    moved = true;
                }
            }
            RingTaken taken;
            const RingTakeResult result = RingTake(back, &taken);
            if (result == RING_TAKE_INVALID) return "the client took an invalid entry";
            if (result == RING_TAKE_DONE) {
                const uint32_t returned = taken.descriptor;
                if (!out[returned]) {
                    return "descriptor " + std::to_string(returned) + " came back while the client held it";
                }
                const std::string wrong = CheckRecord(taken.address, taken.length, ANSWER_SALT, inside[returned]);
                if (!wrong.empty()) return "the client received answer " + wrong;
                out[returned] = false;
                ++*answered;
                moved = true;
            }
            turns.Turn(moved);
        }
        return std::string();
    }

    CRun& Run() { return m_Run; }
    CRingMemory& Forward() { return m_Forward; }
    CRingMemory& Return() { return m_Return; }
    bool AllSeen() const {
        for (uint32_t i = 0; i < m_Records; ++i) {
            if (!m_Seen[i]) return false;
        }
        return true;
    }

private:
    // The descriptors are the forward ring's; the return ring hands back
    // their numbers.
    RingView ReturnView() {
        RingView view = m_Return.View();
        view.pool = m_Forward.View().pool;
        return view;
    }

    CRingMemory m_Forward;
    CRingMemory m_Return;
    uint32_t m_Records;
    std::unique_ptr<std::atomic<bool>[]> m_Seen;
    CRun m_Run;
};

TEST(RingPeerTest, TakersAndGiversOnBothSides) {
    struct Case {
        const char* what;
        uint32_t entries;
        uint32_t peers;
        uint32_t records;
    } cases[] = {
        {"one peer, rings of one record", 2, 1, 10000},
        {"two peers, rings of one record", 2, 2, 10000},
        {"two peers, rings with room", 8, 2, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQueueRun queue(c.entries, c.records);
        CPeers peers(&queue.Run());
        for (uint32_t i = 0; i < c.peers; ++i) {
            peers.Start([&queue, i] { queue.Run().Fail(queue.RunPeer("peer " + std::to_string(i + 1))); });
        }
        uint32_t answered = 0;
        queue.Run().Fail(queue.RunClient(&answered));
        peers.Join();
        ASSERT_EQ("", queue.Run().Failure());
        EXPECT_EQ(c.records, answered);
        EXPECT_TRUE(queue.AllSeen());
        for (CRingMemory* ring : {&queue.Forward(), &queue.Return()}) {
            EXPECT_EQ(ring->Consumer(), c.records);
            EXPECT_EQ(ring->Producer(), c.records);
            EXPECT_EQ(Releases(*ring), c.records);
        }
    }
}

}  // namespace
