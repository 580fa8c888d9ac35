// A test's side of the debug server's loopback socket: a free port, a connection, the reply.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A socket listening on a free loopback port, kept open so the port stays taken (-1 on failure).
inline int loopback_listen_free(int* port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, 1) != 0 ||
      getsockname(s, (sockaddr*)&a, &len) != 0) {
    close(s);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return s;
}

// A port that was free a moment ago (another program may still take it first).
inline int loopback_free_port() {
  int port = 0;
  const int s = loopback_listen_free(&port);
  if (s >= 0) close(s);
  return port;
}

// A connection to 127.0.0.1:port with the receive buffer asked for (0: the default), or -1.
inline int loopback_connect(int port, int rcvbuf = 0) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Everything the server sends until it closes the connection.
inline std::string loopback_read_all(int s) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = recv(s, buf, sizeof buf, 0)) > 0) out.append(buf, (size_t)n);
  return out;
}
