// The byte sink the encoder writes its stream to and the byte source it reads raw pictures from.
#pragma once

#include <cstddef>
#include <cstdint>

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Stores all `count` bytes at the current position. Returns 0, or the cause code (errno).
    virtual int Write(const void* data, size_t count) = 0;
};

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `count` bytes; returns how many were read (fewer at the end or on an error).
    virtual size_t Read(void* data, size_t count) = 0;
    // Moves to `position` bytes from the start. Returns 0, or the cause code.
    virtual int SeekToBegin(uint64_t position) = 0;
};
