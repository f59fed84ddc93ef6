// network.h - TCP links: what a game calls. The engine holds no network start-up,
// so in a game every call finds no link and fails.
#pragma once

int AcceptNetWork();               // accepts a waiting connection: the new link's handle, or -1
int RecvSocket(int handle);        // receives what has arrived into the link's receive ring; 0, -1
int SendSocket(int handle);        // sends what waits in the link's send ring; 0, -1
int CloseNetworkLink(int handle);  // last receive and send, then closes the link; 0, -1
