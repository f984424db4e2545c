/* A static virtual channel add-in for the RDP client, as the end-to-end test
 * needs a client-side counterpart of the program's channel. The client loads
 * it for /vc:NAME from <libdir>/freerdp2/lib<NAME>-client.so, and it serves
 * the channel NAME:
 * - it answers every Announce 47 with one Acknowledge, unless it holds its
 *   answers, as a client on a slow link: from the start when
 *   NOLU_ADDIN_HOLD is set, or from the command "hold" on; the command
 *   "release" then answers every Announce held, and the next ones at once;
 * - it frames what arrives by the length field, whatever pieces the server
 *   sends it in, and appends one line per message to $NOLU_ADDIN_DIR/NAME.log:
 *   "MS recv T HEX" (milliseconds of the monotonic clock, type, payload), and
 *   "MS open"/"MS closed" for the channel;
 * - it reads commands, one per line, from the FIFO $NOLU_ADDIN_DIR/NAME.cmd:
 *   "char HEX" sends a UnicodeCharacter with that 32-bit value (a scan code
 *   stroke has bit 31 set), "hold" and "release" as above. */
#include <freerdp/settings.h>
#include <freerdp/svc.h>
#include <winpr/wtsapi.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { MaxMessage = 1 << 20 };

typedef struct
{
    CHANNEL_ENTRY_POINTS_FREERDP_EX entry;
    CHANNEL_DEF def;
    void *initHandle;
    DWORD openHandle;
    /* Set only between a successful channel open and the disconnect; sendBytes writes only while
       it is set, and reads it under the lock. */
    int open;
    pthread_mutex_t lock;
    pthread_t commands;
    int commandsRunning;
    /* A byte written to stopPipe[1] wakes the poll in readCommands and ends that thread. */
    int stopPipe[2];
    FILE *log;
    /* Bytes received but not yet framed into whole messages; streamSize counts them. */
    uint8_t *stream;
    size_t streamSize;
    int holding;
    /* While holding, counts the Announce 47s that are still owed an Acknowledge. */
    unsigned held;
} Addin;

/* Prefixes the line with monotonic milliseconds: tv_sec 12 and tv_nsec 345000000 give "12345
   line". Each line is flushed, so the log can be read while the client runs. It writes nothing if
   the log failed to open. */
static void record(Addin *addin, const char *line)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (addin->log) {
        fprintf(addin->log, "%lld %s\n", (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000, line);
        fflush(addin->log);
    }
}

/* The buffer travels with the write and is freed when the client is done. */
static void sendBytes(Addin *addin, const uint8_t *data, size_t size)
{
    uint8_t *copy = malloc(size);
    if (!copy)
        return;
    memcpy(copy, data, size);
    pthread_mutex_lock(&addin->lock);
    /* rc starts as not-open, so on a closed channel the copy is freed below without calling the
       client. The lock is held across the write, so a close in initEvent cannot come between the
       check and the write. */
    UINT rc = CHANNEL_RC_NOT_OPEN;
    if (addin->open)
        rc = addin->entry.pVirtualChannelWriteEx(addin->initHandle, addin->openHandle, copy,
                                                  (ULONG)size, copy);
    pthread_mutex_unlock(&addin->lock);
    if (rc != CHANNEL_RC_OK)
        free(copy);
}

/* Sends one 4-byte Acknowledge per count; a count of 0 sends nothing. */
static void sendAcknowledges(Addin *addin, unsigned count)
{
    static const uint8_t acknowledge[4] = {2, 0, 0, 0};
    for (unsigned i = 0; i < count; ++i)
        sendBytes(addin, acknowledge, sizeof acknowledge);
}

static void setHolding(Addin *addin, int holding)
{
    pthread_mutex_lock(&addin->lock);
    addin->holding = holding;
    /* The held count is taken and zeroed in one locked step, so each held Announce is acknowledged
       once. The acknowledges go out after unlocking, because sendBytes takes the same lock again. */
    const unsigned held = holding ? 0 : addin->held;
    if (!holding)
        addin->held = 0;
    pthread_mutex_unlock(&addin->lock);
    record(addin, holding ? "holding" : "released");
    sendAcknowledges(addin, held);
}

static void takeMessage(Addin *addin, const uint8_t *message, size_t size)
{
    char line[160];
    /* Logs the type byte and the payload after the 4-byte header in hex. The loop keeps room for
       two digits and the terminator, so only about the first 75 payload bytes reach the log. */
    int at = snprintf(line, sizeof line, "recv %u ", message[0]);
    for (size_t i = 4; i < size && at < (int)sizeof line - 3; ++i)
        at += snprintf(line + at, sizeof line - (size_t)at, "%02x", message[i]);
    record(addin, line);
    static const uint8_t announce47[8] = {1, 0, 4, 0, 0x2f, 0, 0, 0};
    /* Only an exact 8-byte Announce 47 is answered; any other message is just logged. While
       holding, it is counted for a later release instead. */
    if (size == 8 && memcmp(message, announce47, 8) == 0) {
        pthread_mutex_lock(&addin->lock);
        const int holding = addin->holding;
        if (holding)
            ++addin->held;
        pthread_mutex_unlock(&addin->lock);
        if (!holding)
            sendAcknowledges(addin, 1);
    }
}

static void takeBytes(Addin *addin, const uint8_t *data, size_t size)
{
    /* Past the cap, both the buffered bytes and this chunk are dropped, and framing starts again
       with the next chunk. */
    if (addin->streamSize + size > MaxMessage) {
        record(addin, "overflow");
        addin->streamSize = 0;
        return;
    }
    /* If the allocation fails, this chunk is lost but the buffered bytes stay. */
    uint8_t *grown = realloc(addin->stream, addin->streamSize + size);
    if (!grown)
        return;
    addin->stream = grown;
    memcpy(addin->stream + addin->streamSize, data, size);
    addin->streamSize += size;
    size_t at = 0;
    while (addin->streamSize - at >= 4) {
        /* The total length is 4 plus the little-endian 16-bit field in bytes 2 and 3: 07 00 04 00
           3a 26 00 00 gives 8. A message not yet fully arrived stops the loop and waits for more
           bytes. */
        const size_t length = 4 + (size_t)(addin->stream[at + 2] | (addin->stream[at + 3] << 8));
        if (addin->streamSize - at < length)
            break;
        takeMessage(addin, addin->stream + at, length);
        at += length;
    }
    /* Moves the unframed rest to the front of the buffer for the next chunk. */
    memmove(addin->stream, addin->stream + at, addin->streamSize - at);
    addin->streamSize -= at;
}

static void *readCommands(void *argument)
{
    Addin *addin = argument;
    char path[512];
    snprintf(path, sizeof path, "%s/%s.cmd", getenv("NOLU_ADDIN_DIR"), addin->def.name);
    /* Opening read-write gives the FIFO a writer of its own, so poll does not keep reporting a
       hang-up after an outside writer closes. Nonblocking makes a read after an empty wake-up
       return at once. */
    const int fifo = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo < 0)
        return NULL;
    char pending[1024];
    size_t used = 0;
    for (;;) {
        struct pollfd fds[2] = {{fifo, POLLIN, 0}, {addin->stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        /* Any event on the stop pipe ends the thread before the FIFO is read again. */
        if (fds[1].revents)
            break;
        const ssize_t got = read(fifo, pending + used, sizeof pending - used - 1);
        if (got <= 0)
            continue;
        used += (size_t)got;
        char *end;
        while ((end = memchr(pending, '\n', used))) {
            *end = '\0';
            unsigned long value = 0;
            /* "char 263a" becomes 07 00 04 00 3a 26 00 00: the low 32 bits in little-endian order.
               Lines matching no command are dropped. */
            if (sscanf(pending, "char %lx", &value) == 1) {
                const uint8_t message[8] = {7, 0, 4, 0, (uint8_t)value, (uint8_t)(value >> 8),
                                            (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
                sendBytes(addin, message, sizeof message);
            } else if (strcmp(pending, "hold") == 0) {
                setHolding(addin, 1);
            } else if (strcmp(pending, "release") == 0) {
                setHolding(addin, 0);
            }
            used -= (size_t)(end + 1 - pending);
            memmove(pending, end + 1, used);
        }
        /* A buffer filled with 1023 bytes and no newline is discarded, so an overlong line cannot
           stall the reader. */
        if (used == sizeof pending - 1)
            used = 0;
    }
    close(fifo);
    return NULL;
}

static VOID VCAPITYPE openEvent(LPVOID userParam, DWORD openHandle, UINT event, LPVOID data,
                                UINT32 dataLength, UINT32 totalLength, UINT32 dataFlags)
{
    Addin *addin = userParam;
    (void)openHandle;
    (void)totalLength;
    (void)dataFlags;
    switch (event) {
    case CHANNEL_EVENT_DATA_RECEIVED:
        /* The client may split one message across several events, or join several in one;
           takeBytes frames them again. */
        takeBytes(addin, data, dataLength);
        break;
    case CHANNEL_EVENT_WRITE_COMPLETE:
    case CHANNEL_EVENT_WRITE_CANCELLED:
        /* data is the copy that sendBytes passed as user data, freed once the client is done with
           it. */
        free(data);
        break;
    default:
        break;
    }
}

static VOID VCAPITYPE initEvent(LPVOID userParam, LPVOID initHandle, UINT event, LPVOID data,
                                UINT dataLength)
{
    Addin *addin = userParam;
    (void)data;
    (void)dataLength;
    switch (event) {
    case CHANNEL_EVENT_CONNECTED:
        pthread_mutex_lock(&addin->lock);
        addin->open = addin->entry.pVirtualChannelOpenEx(initHandle, &addin->openHandle,
                                                         addin->def.name, openEvent)
            == CHANNEL_RC_OK;
        pthread_mutex_unlock(&addin->lock);
        record(addin, addin->open ? "open" : "open failed");
        /* The command thread starts only on the first successful open. It lives on across
           disconnects until TERMINATED. */
        if (addin->open && !addin->commandsRunning && pipe(addin->stopPipe) == 0)
            addin->commandsRunning = pthread_create(&addin->commands, NULL, readCommands, addin) == 0;
        break;
    case CHANNEL_EVENT_DISCONNECTED:
        pthread_mutex_lock(&addin->lock);
        /* The channel is closed only if it was opened, and only under the lock that sendBytes also
           takes. */
        if (addin->open)
            addin->entry.pVirtualChannelCloseEx(initHandle, addin->openHandle);
        addin->open = 0;
        pthread_mutex_unlock(&addin->lock);
        /* Drops any half message from the old connection, so the next connection frames from a
           clean start. */
        addin->streamSize = 0;
        record(addin, "closed");
        break;
    case CHANNEL_EVENT_TERMINATED:
        /* The command thread uses addin, so it is stopped and joined before addin is freed below. */
        if (addin->commandsRunning) {
            (void)!write(addin->stopPipe[1], "s", 1);
            pthread_join(addin->commands, NULL);
            close(addin->stopPipe[0]);
            close(addin->stopPipe[1]);
        }
        if (addin->log)
            fclose(addin->log);
        pthread_mutex_destroy(&addin->lock);
        free(addin->stream);
        free(addin);
        break;
    default:
        break;
    }
}

BOOL VCAPITYPE VirtualChannelEntryEx(PCHANNEL_ENTRY_POINTS_EX entryPoints, PVOID initHandle)
{
    const CHANNEL_ENTRY_POINTS_FREERDP_EX *freerdp = (const void *)entryPoints;
    /* The add-in arguments come in the extended entry points; argv[0] names the channel. Loading
       fails without them or without NOLU_ADDIN_DIR. */
    const ADDIN_ARGV *arguments = freerdp->pExtendedData;
    const char *folder = getenv("NOLU_ADDIN_DIR");
    if (!arguments || arguments->argc < 1 || !folder)
        return FALSE;
    Addin *addin = calloc(1, sizeof *addin);
    if (!addin)
        return FALSE;
    memcpy(&addin->entry, freerdp, sizeof addin->entry);
    addin->initHandle = initHandle;
    pthread_mutex_init(&addin->lock, NULL);
    addin->holding = getenv("NOLU_ADDIN_HOLD") != NULL;
    /* A name longer than def.name is cut to fit, and the log and command file names follow the cut
       name. */
    snprintf(addin->def.name, sizeof addin->def.name, "%s", arguments->argv[0]);
    addin->def.options = CHANNEL_OPTION_INITIALIZED | CHANNEL_OPTION_ENCRYPT_RDP;
    char path[512];
    snprintf(path, sizeof path, "%s/%s.log", folder, addin->def.name);
    /* Opened for appending, so repeated runs add to one log. If the open fails, log stays null and
       record writes nothing. */
    addin->log = fopen(path, "a");
    record(addin, "loaded");
    if (addin->entry.pVirtualChannelInitEx(addin, NULL, initHandle, &addin->def, 1,
                                           VIRTUAL_CHANNEL_VERSION_WIN2000, initEvent)
        != CHANNEL_RC_OK) {
        if (addin->log)
            fclose(addin->log);
        free(addin);
        return FALSE;
    }
    return TRUE;
}
