// Files: parts of uploads collected per account until a message uses them, and downloads
// served by upload.getFile from the DC the file lives on, with Telegram's rules for
// offset and limit.

#include "mtproto/tl/api/InputFileLocation.hpp"
#include "mtproto/tl/api/storage/FileType.hpp"
#include "mtproto/tl/api/upload/File.hpp"
#include "tg-testserver/world/state.hpp"

namespace qm::tg_testserver {
namespace {

constexpr std::int32_t kMaxParts = 4000;
constexpr std::int32_t kMaxBigParts = 8000;
constexpr std::int64_t kMiB = 1024 * 1024;

// What a location names: its bytes and where they live.
struct Located {
    Content content;
    std::int32_t dc = 0;
    bool photo = false;
};

}  // namespace

Answer<tl::upload::saveFilePart> World::Impl::save_file_part(
    const tl::upload::saveFilePart& request, Call& call) {
    if (request.file_part < 0 || request.file_part >= kMaxParts) {
        return rpc_error(400, "FILE_PART_INVALID");
    }
    if (request.bytes.empty()) return rpc_error(400, "FILE_PART_EMPTY");
    if (request.bytes.size() > kMaxPartSize) return rpc_error(400, "FILE_PART_TOO_BIG");
    PartialUpload& upload = accounts.at(call.account).uploads[request.file_id];
    if (upload.big) return rpc_error(400, "FILE_PART_INVALID");
    upload.parts[request.file_part] = request.bytes;
    return true;
}

Answer<tl::upload::saveBigFilePart> World::Impl::save_big_file_part(
    const tl::upload::saveBigFilePart& request, Call& call) {
    if (request.file_total_parts < 1 || request.file_total_parts > kMaxBigParts) {
        return rpc_error(400, "FILE_PARTS_INVALID");
    }
    if (request.file_part < 0 || request.file_part >= request.file_total_parts) {
        return rpc_error(400, "FILE_PART_INVALID");
    }
    if (request.bytes.empty()) return rpc_error(400, "FILE_PART_EMPTY");
    if (request.bytes.size() > kMaxPartSize) return rpc_error(400, "FILE_PART_TOO_BIG");
    PartialUpload& upload = accounts.at(call.account).uploads[request.file_id];
    if (!upload.parts.empty() && !upload.big) return rpc_error(400, "FILE_PART_INVALID");
    if (upload.total_parts != -1 && upload.total_parts != request.file_total_parts) {
        return rpc_error(400, "FILE_PARTS_INVALID");
    }
    upload.big = true;
    upload.total_parts = request.file_total_parts;
    upload.parts[request.file_part] = request.bytes;
    return true;
}

Answer<tl::upload::getFile> World::Impl::get_file(const tl::upload::getFile& request, Call& call) {
    const std::int64_t offset = request.offset;
    const std::int64_t limit = request.limit;
    // Without `precise`: 4 KiB steps and a limit that divides 1 MiB; with it: 1 KiB steps.
    // Either way one request stays within one 1 MiB block of the file.
    const std::int64_t step = request.precise ? 1024 : 4096;
    if (offset < 0 || offset % step != 0) return rpc_error(400, "OFFSET_INVALID");
    if (limit <= 0 || limit > kMiB || limit % step != 0 ||
        (!request.precise && kMiB % limit != 0) || offset / kMiB != (offset + limit - 1) / kMiB) {
        return rpc_error(400, "LIMIT_INVALID");
    }

    Located located;
    if (const auto* loc = request.location.get_if<tl::inputPhotoFileLocation>()) {
        const auto it = photos.find(loc->id);
        if (it == photos.end() || it->second.access_hash != loc->access_hash) {
            return rpc_error(400, "FILE_ID_INVALID");
        }
        if (it->second.file_reference != loc->file_reference) {
            return rpc_error(400, "FILE_REFERENCE_EXPIRED");
        }
        const auto size = it->second.sizes.find(loc->thumb_size);
        if (size == it->second.sizes.end()) return rpc_error(400, "LOCATION_INVALID");
        located = {size->second, it->second.dc, true};
    } else if (const auto* loc = request.location.get_if<tl::inputDocumentFileLocation>()) {
        const auto it = documents.find(loc->id);
        if (it == documents.end() || it->second.access_hash != loc->access_hash) {
            return rpc_error(400, "FILE_ID_INVALID");
        }
        if (it->second.file_reference != loc->file_reference) {
            return rpc_error(400, "FILE_REFERENCE_EXPIRED");
        }
        if (loc->thumb_size.empty()) {
            located = {it->second.content, it->second.dc, false};
        } else if (it->second.thumb) {
            located = {*it->second.thumb, it->second.dc, true};
        } else {
            return rpc_error(400, "LOCATION_INVALID");
        }
    } else if (const auto* loc = request.location.get_if<tl::inputPeerPhotoFileLocation>()) {
        auto peer = resolve_peer(loc->peer, call.account);
        if (!peer) return peer.error();
        const std::optional<ProfilePhotoRec>* photo = nullptr;
        switch (peer->kind) {
            case Peer::Kind::User:
                photo = &users.at(peer->id).photo;
                break;
            case Peer::Kind::Chat:
                photo = &groups.at(peer->id).photo;
                break;
            case Peer::Kind::Channel:
                photo = &channels.at(peer->id).photo;
                break;
        }
        if (!*photo || (*photo)->photo_id != loc->photo_id) {
            return rpc_error(400, "LOCATION_INVALID");
        }
        located = {loc->big ? (*photo)->big : (*photo)->small, (*photo)->dc, true};
    } else {
        return rpc_error(400, "LOCATION_INVALID");
    }
    if (located.dc != call.dc) return rpc_error(303, "FILE_MIGRATE_" + std::to_string(located.dc));

    tl::upload::file answer;
    if (located.photo) {
        answer.type = tl::storage::fileJpeg{};
    } else {
        answer.type = tl::storage::filePartial{};
    }
    answer.mtime = now();
    answer.bytes =
        located.content.read(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(limit));
    return tl::upload::File(std::move(answer));
}

}  // namespace qm::tg_testserver
