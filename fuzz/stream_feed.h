// Feeding fuzz input to both streams of a connection, the way the relay feeds them.
//
// Input: one byte of settings (bit 7: the pcapng export as well), then receives, each a
// head byte (bit 7: the server's direction; bits 0-6: the length) and that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Starts a connection with the options of the settings byte, printing on `print`.
void startConnection(uint8_t flags, FILE *print);

// Decodes every receive after the settings byte.
void feedReceives(const uint8_t *data, size_t size);
