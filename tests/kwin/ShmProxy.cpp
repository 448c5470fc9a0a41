/*
 * Relays Wayland traffic between clients and a compositor, and follows enough of each client's
 * requests to copy the shm pixels it commits to a top-level surface. An accept thread pairs each
 * client with a connection upstream, and two threads then carry bytes and descriptors, one each
 * way. The client's direction is also parsed into requests that update per-object state, and a
 * commit that brings a buffer ends in a copy filed under the client's process id. One mutex guards
 * these copies and the record of connected processes, while the object state belongs to the
 * parsing thread.
 */
#include "ShmProxy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace kwin {

namespace {

// What the wire calls them (wayland.xml, xdg-shell.xml, viewporter.xml): the requests that
// make, change and end the objects that lead from a buffer to a shown top-level surface.
enum class Type { Registry, Compositor, Shm, Pool, Buffer, Surface, WmBase, XdgSurface, Viewporter, Viewport };

// The display is object 1 without being created. Opcodes count from 0 within one interface, so a
// number means nothing until request() knows the object's type: 1 is get_registry on the display,
// attach on a surface and destroy on a pool.
constexpr std::uint32_t displayId = 1;
constexpr std::uint32_t getRegistry = 1;
constexpr std::uint32_t bind = 0;
constexpr std::uint32_t createSurface = 0;
constexpr std::uint32_t createPool = 0;
constexpr std::uint32_t createBuffer = 0;
constexpr std::uint32_t poolDestroy = 1;
constexpr std::uint32_t poolResize = 2;
constexpr std::uint32_t destroy = 0; // wl_buffer, wl_surface, xdg_surface, wp_viewport
constexpr std::uint32_t attach = 1;
constexpr std::uint32_t commit = 6;
constexpr std::uint32_t setBufferScale = 8;
constexpr std::uint32_t getXdgSurface = 2;
constexpr std::uint32_t getToplevel = 1;
constexpr std::uint32_t getViewport = 1;
constexpr std::uint32_t setDestination = 2;
constexpr std::uint32_t argb8888 = 0;
constexpr std::uint32_t xrgb8888 = 1;

// libwayland sends at most 28 descriptors in one message of the socket.
constexpr std::size_t mostDescriptors = 28;

// Owns the pool's descriptor and a read-only view of it. The descriptor stays open after mapping
// because a resize has to map the same file again.
struct Mapping {
    int fd = -1;
    std::size_t size = 0;
    void* data = MAP_FAILED;

    Mapping(int descriptor, std::size_t length) : fd(descriptor) { map(length); }
    ~Mapping()
    {
        unmap();
        ::close(fd);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // The old view goes first, since munmap needs the old size. With length 0, or when mmap fails,
    // `data` is MAP_FAILED, which keep() checks before it reads.
    void map(std::size_t length)
    {
        unmap();
        size = length;
        data = length > 0 ? mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    }
    void unmap()
    {
        if (data != MAP_FAILED) {
            munmap(data, size);
            data = MAP_FAILED;
        }
    }
};

struct Buffer {
    std::shared_ptr<Mapping> pool;
    std::int32_t offset = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::uint32_t format = 0;
};

// Surface state is double-buffered: requests set the pending values and commit makes them current.
// A width or height of -1 means that no viewport destination is set. `attached` says that a
// buffer, or null, was attached since the last commit.
struct Surface {
    bool attached = false;
    std::uint32_t pendingBuffer = 0;
    std::int32_t pendingScale = 1;
    std::int32_t scale = 1;
    std::int32_t pendingWidth = -1; // the viewport's destination
    std::int32_t pendingHeight = -1;
    std::int32_t width = -1;
    std::int32_t height = -1;
    bool toplevel = false;
};

// Sends all `size` bytes, in several calls if the socket takes only part. The descriptors go with
// the first part and are then closed and cleared: if 40000 of 65536 bytes leave first, the other
// 25536 follow without control data. If that first send fails, `fds` still holds them for the
// caller to close.
bool sendAll(int fd, const char* data, std::size_t size, std::vector<int>& fds)
{
    while (size > 0 || !fds.empty()) {
        iovec part{const_cast<char*>(data), size};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * mostDescriptors)];
        if (!fds.empty()) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
        }
        // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error; SIGPIPE would by default
        // end the whole test process.
        const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        for (const int passed : fds) {
            ::close(passed);
        }
        fds.clear();
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads into `data`, and the descriptors that came with it into `fds`; 0 at the end.
ssize_t receive(int fd, char* data, std::size_t size, std::vector<int>& fds)
{
    iovec part{data, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * mostDescriptors * 2)];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = 0;
    do {
        got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); got > 0 && header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            // cmsg_len counts the header too: on 64-bit Linux a length of 24 less CMSG_LEN(0),
            // which is 16, leaves 8 bytes, or two descriptors.
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const auto* passed = reinterpret_cast<const int*>(CMSG_DATA(header));
            fds.insert(fds.end(), passed, passed + count);
        }
    }
    return got;
}

// Returns a connected descriptor that the caller owns, or -1. A path as long as sun_path is
// refused, for strcpy also writes the terminating zero.
int connectTo(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// One client and its own connection on to the compositor, a thread for each way. Only the
// client's way is read, for what it asks to be shown.
struct ShmProxy::Connection {
    ShmProxy& proxy;
    int client;
    int upstream;
    pid_t pid = 0;
    std::atomic<int> ended{0};
    std::thread toUpstream;
    std::thread toClient;

    // From here to `surfaceOf`, only the thread that reads the client touches the state while it
    // runs, so no lock is needed. The destructor closes what is left in `fds` after joining that
    // thread.
    std::string unread;
    std::deque<int> fds;
    std::map<std::uint32_t, Type> types;
    std::map<std::uint32_t, std::shared_ptr<Mapping>> pools;
    std::map<std::uint32_t, Buffer> buffers;
    std::map<std::uint32_t, Surface> surfaces;
    std::map<std::uint32_t, std::uint32_t> surfaceOf; // of an xdg_surface or a viewport

    Connection(ShmProxy& owner, int clientFd, int upstreamFd)
        : proxy(owner), client(clientFd), upstream(upstreamFd)
    {
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) {
            pid = peer.pid;
        }
        {
            // Counted before the threads start, because pass() takes the count down again and
            // might otherwise do so first.
            const std::lock_guard lock(proxy.mutex_);
            ++proxy.connected_[pid];
            proxy.order_.push_back(pid);
        }
        toUpstream = std::thread([this] { pass(client, upstream, true); });
        toClient = std::thread([this] { pass(upstream, client, false); });
    }
    ~Connection()
    {
        // Either thread may be blocked on a socket, and stop() wakes them so that the joins
        // return. The sockets are closed only after that, when no thread can still use their
        // numbers.
        stop();
        toUpstream.join();
        toClient.join();
        ::close(client);
        ::close(upstream);
        for (const int fd : fds) {
            ::close(fd);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void stop()
    {
        shutdown(client, SHUT_RDWR);
        shutdown(upstream, SHUT_RDWR);
    }

    void pass(int from, int to, bool fromClient)
    {
        std::vector<char> data(65536);
        std::vector<int> passed;
        for (;;) {
            const ssize_t got = receive(from, data.data(), data.size(), passed);
            if (got <= 0) {
                break;
            }
            if (fromClient) {
                // Before the compositor has the commit, and so before it can release the
                // buffer for the client to paint again.
                for (const int fd : passed) {
                    // sendAll() closes the originals, so the parser queues duplicates of its own
                    // for takeFd().
                    fds.push_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
                }
                unread.append(data.data(), static_cast<std::size_t>(got));
                read();
            }
            if (!sendAll(to, data.data(), static_cast<std::size_t>(got), passed)) {
                break;
            }
        }
        for (const int fd : passed) {
            ::close(fd);
        }
        // Wakes the other direction, whose recvmsg then returns 0: one side leaving ends both.
        stop();
        // Done in one of the two threads only, so that the connection is counted down once.
        // `order_` has an entry for each connection of a process, and all of them go when its last
        // one ends.
        if (fromClient) {
            {
                const std::lock_guard lock(proxy.mutex_);
                proxy.shown_.erase(pid);
                if (--proxy.connected_[pid] == 0) {
                    proxy.connected_.erase(pid);
                    std::erase(proxy.order_, pid);
                }
            }
            // A buffer as large as the screen is hundreds of megabytes.
            buffers.clear();
            pools.clear();
        }
        // Comes after the cleanup, because at 2 run() may destroy this connection.
        ++ended;
    }

    // Takes the whole requests off the front of `unread` and leaves a partial one for the next
    // call, since a read from the socket may end in the middle of a request.
    void read()
    {
        std::size_t at = 0;
        while (unread.size() - at >= 8) {
            std::uint32_t header[2];
            std::memcpy(header, unread.data() + at, sizeof header);
            // The second word holds the size in bytes, header included, above the opcode:
            // 0x000c0001 is 12 bytes with opcode 1, so one argument word follows. A size below 8
            // would wrap in the subtraction below.
            const std::size_t size = header[1] >> 16;
            if (size < 8 || unread.size() - at < size) {
                break;
            }
            std::vector<std::uint32_t> words((size - 8) / 4);
            // A request with no arguments leaves the vector without storage to copy into.
            if (!words.empty()) {
                std::memcpy(words.data(), unread.data() + at + 8, words.size() * 4);
            }
            request(header[0], header[1] & 0xffffu, words);
            at += size;
        }
        unread.erase(0, at);
    }

    int takeFd()
    {
        if (fds.empty()) {
            return -1;
        }
        const int fd = fds.front();
        fds.pop_front();
        return fd;
    }

    // Updates the object state for one request. Requests to objects that are not followed are
    // skipped here, though pass() forwards them all the same.
    void request(std::uint32_t id, std::uint32_t opcode, const std::vector<std::uint32_t>& args)
    {
        const auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : 0u; };
        const auto signedArg = [&](std::size_t i) { return static_cast<std::int32_t>(arg(i)); };
        if (id == displayId) {
            if (opcode == getRegistry) {
                types[arg(0)] = Type::Registry;
            }
            return;
        }
        const auto known = types.find(id);
        if (known == types.end()) {
            return;
        }
        switch (known->second) {
        case Type::Registry:
            if (opcode == bind && args.size() >= 4) {
                // name, then the interface's name as a string, its version and the new id.
                const std::size_t length = arg(1);
                // The length counts the terminating zero, and the string is padded to whole words.
                // For wl_shm the length is 7, so args[2] and args[3] hold it; the version is
                // args[4] and the new id args[5], which is arg(3 + 2). A length of 0 would wrap in
                // `length - 1`.
                const std::size_t words = (length + 3) / 4;
                if (args.size() < 4 + words || length == 0) {
                    return;
                }
                const std::string interface(reinterpret_cast<const char*>(&args[2]), length - 1);
                const std::uint32_t newId = arg(3 + words);
                static const std::map<std::string, Type> wanted{
                    {"wl_compositor", Type::Compositor},
                    {"wl_shm", Type::Shm},
                    {"xdg_wm_base", Type::WmBase},
                    {"wp_viewporter", Type::Viewporter}};
                if (const auto it = wanted.find(interface); it != wanted.end()) {
                    types[newId] = it->second;
                }
            }
            break;
        case Type::Compositor:
            if (opcode == createSurface) {
                types[arg(0)] = Type::Surface;
                // Assigned afresh because client ids are reused, and an old surface's state must
                // not carry over.
                surfaces[arg(0)] = {};
            }
            break;
        case Type::Shm:
            if (opcode == createPool) {
                const int fd = takeFd();
                struct stat file {};
                // Reading a mapped page that lies past the end of its file raises SIGBUS, so a
                // pool said to be larger than its file is not followed, and neither are buffers
                // made from it.
                if (fd >= 0 && fstat(fd, &file) == 0 && file.st_size >= signedArg(1)) {
                    types[arg(0)] = Type::Pool;
                    pools[arg(0)] =
                        std::make_shared<Mapping>(fd, static_cast<std::size_t>(signedArg(1)));
                } else if (fd >= 0) {
                    ::close(fd);
                }
            }
            break;
        case Type::Pool:
            if (opcode == createBuffer) {
                types[arg(0)] = Type::Buffer;
                // The mapping is shared, not copied, so a later resize of the pool also shows in
                // this buffer.
                buffers[arg(0)] = {pools[id], signedArg(1), signedArg(2), signedArg(3),
                                   signedArg(4), arg(5)};
            } else if (opcode == poolResize) {
                pools[id]->map(static_cast<std::size_t>(signedArg(0)));
            } else if (opcode == poolDestroy) {
                // Its buffers keep its memory, as the compositor's do.
                pools.erase(id);
                types.erase(id);
            }
            break;
        case Type::Buffer:
            if (opcode == destroy) {
                buffers.erase(id);
                types.erase(id);
            }
            break;
        case Type::Surface:
            surfaceRequest(id, opcode, args);
            break;
        case Type::WmBase:
            if (opcode == getXdgSurface) {
                types[arg(0)] = Type::XdgSurface;
                surfaceOf[arg(0)] = arg(1);
            }
            break;
        case Type::XdgSurface:
            if (opcode == getToplevel) {
                surfaces[surfaceOf[id]].toplevel = true;
            } else if (opcode == destroy) {
                types.erase(id);
                surfaceOf.erase(id);
            }
            break;
        case Type::Viewporter:
            if (opcode == getViewport) {
                types[arg(0)] = Type::Viewport;
                surfaceOf[arg(0)] = arg(1);
            }
            break;
        case Type::Viewport:
            if (opcode == setDestination) {
                // The destination is state of the surface, so it waits there for the next commit.
                Surface& surface = surfaces[surfaceOf[id]];
                surface.pendingWidth = signedArg(0);
                surface.pendingHeight = signedArg(1);
            } else if (opcode == destroy) {
                Surface& surface = surfaces[surfaceOf[id]];
                surface.pendingWidth = surface.pendingHeight = -1;
                types.erase(id);
                surfaceOf.erase(id);
            }
            break;
        }
    }

    void surfaceRequest(std::uint32_t id, std::uint32_t opcode,
                        const std::vector<std::uint32_t>& args)
    {
        Surface& surface = surfaces[id];
        if (opcode == destroy) {
            if (surface.toplevel) {
                const std::lock_guard lock(proxy.mutex_);
                proxy.shown_.erase(pid);
            }
            surfaces.erase(id);
            types.erase(id);
        } else if (opcode == attach && !args.empty()) {
            surface.attached = true;
            surface.pendingBuffer = args[0];
        } else if (opcode == setBufferScale && !args.empty()) {
            surface.pendingScale = static_cast<std::int32_t>(args[0]);
        } else if (opcode == commit) {
            surface.scale = surface.pendingScale;
            surface.width = surface.pendingWidth;
            surface.height = surface.pendingHeight;
            // A commit with no attach before it leaves the picture and its count as they are. One
            // that attached null still goes to keep(), which drops the picture.
            if (surface.attached && surface.toplevel) {
                keep(surface);
            }
            surface.attached = false;
        }
    }

    void keep(const Surface& surface)
    {
        // Held through the whole copy, so that shown() cannot return a half-written picture.
        const std::lock_guard lock(proxy.mutex_);
        const auto it = buffers.find(surface.pendingBuffer);
        if (it == buffers.end()) {
            // A null buffer unmaps the surface.
            proxy.shown_.erase(pid);
            return;
        }
        const Buffer& b = it->second;
        const Mapping& pool = *b.pool;
        // The offset and all rows, each a full stride, must lie within the mapping: 100 by 50
        // pixels with a stride of 400 at offset 0 need 20000 bytes.
        const bool fits = b.width > 0 && b.height > 0 && b.offset >= 0 && b.stride >= 4 * b.width
                          && static_cast<std::size_t>(b.offset)
                                     + static_cast<std::size_t>(b.stride)
                                           * static_cast<std::size_t>(b.height)
                                 <= pool.size;
        if (!fits || pool.data == MAP_FAILED || (b.format != argb8888 && b.format != xrgb8888)) {
            return;
        }
        Picture& picture = proxy.shown_[pid];
        picture.width = b.width;
        picture.height = b.height;
        // The viewport's destination wins over the scale: 200 pixels at scale 2 are 100 logical
        // pixels, but 150 if the destination says 150.
        picture.logicalWidth = surface.width > 0 ? surface.width : double(b.width) / surface.scale;
        picture.logicalHeight =
            surface.height > 0 ? surface.height : double(b.height) / surface.scale;
        picture.pixels.resize(static_cast<std::size_t>(b.width) * static_cast<std::size_t>(b.height));
        const auto* base = static_cast<const unsigned char*>(pool.data) + b.offset;
        for (int y = 0; y < b.height; ++y) {
            // Rows are a stride apart in the pool but packed in the picture: with width 100 and
            // stride 448, row 2 starts at byte 896 and goes to pixel 200.
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                base + static_cast<std::size_t>(y) * static_cast<std::size_t>(b.stride));
            std::uint32_t* out =
                picture.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(b.width);
            for (int x = 0; x < b.width; ++x) {
                // Dropping the alpha byte is enough to lay premultiplied colour over black:
                // half-transparent red, 0x80800000, becomes 0x800000.
                out[x] = row[x] & 0xffffffu;
            }
        }
        ++picture.commits;
    }
};

ShmProxy::ShmProxy(const std::string& listenPath, const std::string& upstreamPath)
    : upstream_(upstreamPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listenPath.size() >= sizeof address.sun_path) {
        throw std::runtime_error("the proxy's socket path is too long: " + listenPath);
    }
    std::strcpy(address.sun_path, listenPath.c_str());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener_, 16) != 0) {
        // Taken before close(), which may change errno.
        const std::string why = std::strerror(errno);
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("the proxy cannot listen at " + listenPath + ": " + why);
    }
    // Started last, when the socket already listens: a client that connects right after the
    // constructor waits in the backlog until run() accepts it.
    thread_ = std::thread([this] { run(); });
}

ShmProxy::~ShmProxy()
{
    // Wakes the accept().
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    // With the accept thread joined, nothing adds to `connections_` any more. The threads of each
    // connection use the mutex and the maps until its destructor has joined them.
    connections_.clear();
}

void ShmProxy::run()
{
    for (;;) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            break;
        }
        const int upstream = connectTo(upstream_);
        if (upstream < 0) {
            const std::lock_guard lock(mutex_);
            trouble_ = "the proxy cannot reach the compositor at " + upstream_ + ": "
                       + std::strerror(errno);
            ::close(client);
            continue;
        }
        // Finished connections are freed when a later client arrives. Both their threads are done,
        // so the joins do not hold up accepting.
        std::erase_if(connections_, [](const auto& c) { return c->ended == 2; });
        connections_.push_back(std::make_unique<Connection>(*this, client, upstream));
    }
}

std::optional<ShmProxy::Picture> ShmProxy::shown(pid_t pid) const
{
    const std::lock_guard lock(mutex_);
    const auto it = shown_.find(pid);
    if (it == shown_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool ShmProxy::connected(pid_t pid) const
{
    const std::lock_guard lock(mutex_);
    return connected_.count(pid) > 0;
}

pid_t ShmProxy::newest() const
{
    const std::lock_guard lock(mutex_);
    // If processes 5 and 7 connect in that order, this gives 7, and 5 once the last connection of
    // 7 has ended.
    return order_.empty() ? 0 : order_.back();
}

std::string ShmProxy::trouble() const
{
    const std::lock_guard lock(mutex_);
    return trouble_;
}

} // namespace kwin
