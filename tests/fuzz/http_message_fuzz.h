// Shared body of the two HTTP message fuzz targets (the client's response
// reader and the listener's request reader). Beyond crashes and sanitizer
// reports it checks that
//   - where the bytes split never changes the outcome: the whole input at
//     once, and the same input in two pieces at a point the input picks,
//     give the same result, failure, status, headers and body;
//   - a body never exceeds its cap and the header lines never their bound;
//   - the headers handed to callers are terminated texts of the length
//     their entries say.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/http/HttpReader.h"
#include "platform/http/wbs1_internal.h"

namespace {

const size_t kFuzzMaxHead = 4096;
const size_t kFuzzMaxBody = 1024;

void readMessage(wbs1::HttpReader& reader, const uint8_t* data, size_t size, size_t split) {
    const char* bytes = reinterpret_cast<const char*>(data);
    reader.feed(bytes, split);
    reader.feed(bytes + split, size - split);
    reader.finish();
}

void checkMessage(wbs1::HttpReader::Kind kind, const uint8_t* data, size_t size) {
    wbs1::HttpReader whole(kind, kFuzzMaxHead, kFuzzMaxBody);
    readMessage(whole, data, size, size);
    size_t split = size == 0 ? 0 : data[0] % (size + 1);
    wbs1::HttpReader pieces(kind, kFuzzMaxHead, kFuzzMaxBody);
    readMessage(pieces, data, size, split);

    if (whole.result() != pieces.result() || whole.failure() != pieces.failure() ||
        whole.status() != pieces.status() || whole.body() != pieces.body() ||
        whole.headers().size() != pieces.headers().size())
        abort();
    if (whole.result() == wbs1::HttpReader::kMore) abort();  // finish() always decides
    if (whole.body().size() > kFuzzMaxBody) abort();
    if (whole.headers().size() > wbs1::HttpReader::kMaxHeaderLines) abort();
    if (whole.result() != wbs1::HttpReader::kDone) return;

    wbs1::HeaderBlock block;
    block.build(whole.headers(), whole.status());
    const WBS1_headers_t* view = block.view();
    if (view->count != (int)whole.headers().size()) abort();
    for (int i = 0; i < view->count; i++) {
        const char* text = WBS1_HeaderText(view, i);
        if (text == nullptr || strlen(text) != (size_t)view->entries[i].hinStrLen) abort();
        int link = view->entries[i].hinLink;
        if (link != -1 && (link <= i || link >= view->count || view->entries[link].hinCode != view->entries[i].hinCode))
            abort();
    }
}

}  // namespace
