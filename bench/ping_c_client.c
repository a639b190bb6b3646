/* One server list ping, as plainly as C does it: connect, send the handshake
   and the status request, read the three VarInts one byte at a time, read
   the status text into one buffer, close. */
#include "ping_c_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Writes seven bits per byte, lowest first, with the high bit set while more follow: 767 becomes
   FF 05. Returns the bytes written, at most five for a 32-bit value, which the caller's buffer
   must hold. */
static size_t put_varint(unsigned char* out, unsigned int v) {
  size_t n = 0;
  while (v > 0x7F) {
    out[n++] = (unsigned char)((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out[n++] = (unsigned char)v;
  return n;
}

/* Stores the value only on success; a closed connection, an error or a fifth byte that still asks
   for more gives -1. */
static int read_varint(int fd, unsigned int* value) {
  unsigned int v = 0;
  for (int i = 0; i < 5; ++i) {
    unsigned char b;
    if (recv(fd, &b, 1, 0) != 1) return -1;
    v |= (unsigned int)(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      *value = v;
      return 0;
    }
  }
  return -1;
}

long c_ping(const char* ipv4, unsigned short port) {
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, ipv4, &addr.sin_addr) != 1) return -1;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  long result = -1;
  if (connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0) {
    /* The body is built apart because its length must precede it in the frame. inet_pton has
       already limited the address to 15 characters, so both buffers have ample room. */
    unsigned char body[300], frame[320];
    size_t alen = strlen(ipv4), n = 0;
    n += put_varint(body + n, 0);
    n += put_varint(body + n, 767);
    n += put_varint(body + n, (unsigned int)alen);
    memcpy(body + n, ipv4, alen);
    n += alen;
    /* The port goes high byte first: 25565 is sent as 63 DD. */
    body[n++] = (unsigned char)(port >> 8);
    body[n++] = (unsigned char)(port & 0xFF);
    n += put_varint(body + n, 1);
    size_t f = put_varint(frame, (unsigned int)n);
    memcpy(frame + f, body, n);
    f += n;
    /* The status request, one byte long with id 0, leaves in the same send as the handshake. */
    frame[f++] = 0x01;
    frame[f++] = 0x00;
    unsigned int packet_length, packet_id, text_length;
    /* The reads must keep this order, and the length is capped before it sizes the allocation. */
    if (send(fd, frame, f, MSG_NOSIGNAL) == (ssize_t)f && read_varint(fd, &packet_length) == 0 &&
        read_varint(fd, &packet_id) == 0 && read_varint(fd, &text_length) == 0 && text_length <= 1000000) {
      char* text = malloc(text_length ? text_length : 1);
      size_t got = 0;
      while (text && got < text_length) {
        ssize_t r = recv(fd, text + got, text_length - got, 0);
        if (r <= 0) break;
        got += (size_t)r;
      }
      /* An empty text counts as success with 0; a failed allocation or early close leaves -1. */
      if (got == text_length) result = (long)text_length;
      free(text);
    }
  }
  close(fd);
  return result;
}
