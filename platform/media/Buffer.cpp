/*
 * Ties a caller's memory block to its header; SizeUsed() cuts again on reading because Header()
 * allows direct writes.
 */
#include "platform/media/Buffer.h"

BBuffer::BBuffer(void* data, size_t size) : fData(data), fSize(data != nullptr ? size : 0) {
    fHeader.size_used = fSize;
}

BBuffer::~BBuffer() = default;

size_t BBuffer::SizeUsed() const {
    return fHeader.size_used < fSize ? fHeader.size_used : fSize;
}

void BBuffer::SetSizeUsed(size_t size) {
    fHeader.size_used = size < fSize ? size : fSize;
}
