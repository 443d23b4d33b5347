// Sending: text messages and media built from uploaded files. The sent message lands in
// the chat like any other (a copy per account box, or the channel), the sender gets its
// pts back, and every other connection of the accounts that have it gets the update.

#include <openssl/evp.h>

#include <algorithm>

#include "mtproto/tl/api/DocumentAttribute.hpp"
#include "mtproto/tl/api/InputFile.hpp"
#include "mtproto/tl/api/InputMedia.hpp"
#include "mtproto/tl/api/MessageMedia.hpp"
#include "mtproto/tl/api/Update.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "tg-testserver/world/state.hpp"

namespace qm::tg_testserver {
namespace {

constexpr std::size_t kMaxMessageLength = 4096;
constexpr std::size_t kMaxCaptionLength = 1024;
constexpr std::uint64_t kMaxSmallFile = 10 * 1024 * 1024;

std::size_t code_points(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

std::string md5_hex(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

Checked<Peer> World::Impl::writable_peer(const tl::InputPeer& input, Call& call) const {
    auto peer = resolve_peer(input, call.account);
    if (!peer) return peer;
    const AccountRec& acc = accounts.at(call.account);
    switch (peer->kind) {
        case Peer::Kind::User:
            if (acc.blocked.contains(peer->id)) return refuse(400, "YOU_BLOCKED_USER");
            break;
        case Peer::Kind::Chat:
            if (!groups.at(peer->id).has(acc.user)) return refuse(403, "CHAT_WRITE_FORBIDDEN");
            break;
        case Peer::Kind::Channel: {
            const ChannelRec& channel = channels.at(peer->id);
            if (!channel.members.contains(acc.user)) return refuse(400, "CHANNEL_PRIVATE");
            if (channel.broadcast && channel.creator != acc.user) {
                return refuse(403, "CHAT_WRITE_FORBIDDEN");
            }
            break;
        }
    }
    return peer;
}

Checked<Content> World::Impl::assemble_upload(const tl::InputFile& input, Call& call) {
    AccountRec& acc = accounts.at(call.account);
    std::int64_t id = 0;
    std::int32_t parts = 0;
    std::string name;
    std::string md5;
    bool big = false;
    if (const auto* small = input.get_if<tl::inputFile>()) {
        id = small->id;
        parts = small->parts;
        name = small->name;
        md5 = small->md5_checksum;
    } else if (const auto* large = input.get_if<tl::inputFileBig>()) {
        id = large->id;
        parts = large->parts;
        name = large->name;
        big = true;
    } else {
        return refuse(400, "FILE_PARTS_INVALID");
    }
    const auto it = acc.uploads.find(id);
    if (it == acc.uploads.end() || parts < 1 || it->second.big != big) {
        return refuse(400, "FILE_PARTS_INVALID");
    }
    const PartialUpload& upload = it->second;
    if (big && upload.total_parts != parts) return refuse(400, "FILE_PARTS_INVALID");
    if (static_cast<std::int32_t>(upload.parts.size()) != parts ||
        upload.parts.rbegin()->first != parts - 1) {
        return refuse(400, "FILE_PARTS_INVALID");
    }
    // Every part but the last has one size, a divisor of 512 KiB in whole KiB; the last is
    // no larger.
    const std::size_t part_size = upload.parts.begin()->second.size();
    if (parts > 1 && (part_size % 1024 != 0 || kMaxPartSize % part_size != 0)) {
        return refuse(400, "FILE_PART_SIZE_INVALID");
    }
    Bytes bytes;
    for (const auto& [index, data] : upload.parts) {
        const bool last = index == parts - 1;
        if ((!last && data.size() != part_size) || (last && data.size() > part_size)) {
            return refuse(400, "FILE_PART_SIZE_CHANGED");
        }
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    if (!big && bytes.size() > kMaxSmallFile) return refuse(400, "FILE_PARTS_INVALID");
    if (!md5.empty() && lower(md5) != md5_hex(bytes)) return refuse(400, "MD5_CHECKSUM_INVALID");

    UploadedFile record{acc.user, id, name, big, parts, bytes};
    std::erase_if(uploaded,
                  [&](const UploadedFile& f) { return f.account == acc.user && f.file_id == id; });
    uploaded.push_back(std::move(record));
    return Content::of(std::move(bytes));
}

Checked<tl::MessageMedia> World::Impl::media_from_input(const tl::InputMedia& input, Call& call) {
    const std::int32_t dc = accounts.at(call.account).dc;
    if (const auto* photo = input.get_if<tl::inputMediaUploadedPhoto>()) {
        auto content = assemble_upload(photo->file, call);
        if (!content) return qm::fail(std::move(content).error());
        PhotoSpec spec;
        spec.content = std::move(*content);
        spec.dc = dc;
        return store_photo(spec);
    }
    if (const auto* document = input.get_if<tl::inputMediaUploadedDocument>()) {
        auto content = assemble_upload(document->file, call);
        if (!content) return qm::fail(std::move(content).error());
        DocumentSpec spec;
        spec.content = std::move(*content);
        spec.mime_type = document->mime_type;
        spec.attributes = document->attributes;
        spec.dc = dc;
        const bool named = std::any_of(
            spec.attributes.begin(), spec.attributes.end(),
            [](const tl::DocumentAttribute& a) { return a.is<tl::documentAttributeFilename>(); });
        std::string file_name;
        if (const auto* small = document->file.get_if<tl::inputFile>()) file_name = small->name;
        if (const auto* large = document->file.get_if<tl::inputFileBig>()) file_name = large->name;
        if (!named && !file_name.empty()) {
            spec.attributes.emplace_back(tl::documentAttributeFilename{file_name});
        }
        return store_document(spec);
    }
    return refuse(400, "MEDIA_INVALID");
}

Answer<tl::messages::sendMessage> World::Impl::send_message(
    const tl::messages::sendMessage& request, Call& call) {
    auto peer = writable_peer(request.peer, call);
    if (!peer) return peer.error();
    if (request.message.empty()) return rpc_error(400, "MESSAGE_EMPTY");
    if (code_points(request.message) > kMaxMessageLength) {
        return rpc_error(400, "MESSAGE_TOO_LONG");
    }
    AccountRec& acc = accounts.at(call.account);
    if (!acc.random_ids.insert(request.random_id).second) {
        return rpc_error(500, "RANDOM_ID_DUPLICATE");
    }
    const MessageRef ref = store_message({.to = *peer, .from = acc.user, .text = request.message});
    announce(call.pushes, ref, false, call.key);
    if (peer->kind != Peer::Kind::Channel) {
        const StoredMessage& sent = acc.box.messages.at(ref.id_for(acc.user));
        tl::updateShortSentMessage answer;
        answer.out = true;
        answer.id = sent.id;
        answer.pts = acc.box.pts;
        answer.pts_count = 1;
        answer.date = sent.date;
        return tl::Updates(std::move(answer));
    }
    tl::Updates answer = new_message_updates(acc.user, *peer, ref.channel_message_id, false);
    tl::updates_ full = *answer.get_if<tl::updates_>();
    full.updates.insert(full.updates.begin(),
                        tl::updateMessageID{ref.channel_message_id, request.random_id});
    return tl::Updates(std::move(full));
}

Answer<tl::messages::sendMedia> World::Impl::send_media(const tl::messages::sendMedia& request,
                                                        Call& call) {
    auto peer = writable_peer(request.peer, call);
    if (!peer) return peer.error();
    if (code_points(request.message) > kMaxCaptionLength) {
        return rpc_error(400, "MEDIA_CAPTION_TOO_LONG");
    }
    AccountRec& acc = accounts.at(call.account);
    if (acc.random_ids.contains(request.random_id)) return rpc_error(500, "RANDOM_ID_DUPLICATE");
    auto media = media_from_input(request.media, call);
    if (!media) return media.error();
    acc.random_ids.insert(request.random_id);
    const MessageRef ref = store_message(
        {.to = *peer, .from = acc.user, .text = request.message, .media = std::move(*media)});
    announce(call.pushes, ref, false, call.key);
    const std::int32_t id = ref.id_for(acc.user);
    // Built for the sender: a message update with the users and chats it mentions.
    const Peer box_peer = peer->kind == Peer::Kind::Channel ? *peer : acc.box.messages.at(id).peer;
    tl::Updates answer = new_message_updates(acc.user, box_peer, id, false);
    if (const auto* full = answer.get_if<tl::updates_>()) {
        tl::updates_ out = *full;
        out.updates.insert(out.updates.begin(), tl::updateMessageID{id, request.random_id});
        return tl::Updates(std::move(out));
    }
    return answer;
}

}  // namespace qm::tg_testserver
