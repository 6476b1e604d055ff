// The download pipeline on its own: items handed over, fetched from the
// in-process server, unpacked and judged on worker threads, and read by the
// caller the way the run reads them.
#include "engine/Delivery.h"
#include "engine/Md5Digest.h"
#include "support/Compress.h"
#include "support/TempDir.h"
#include "support/UpdateServer.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using test::TempDir;

// Files whose body is not bzip2 data fail in an unpack worker while the
// caller follows them: what the caller reads of a failed item must be
// whole, and (under ThreadSanitizer) never read while a worker writes it.
TEST(DeliveryPipeline, AFailureIsReadWholeOnceTheItemIsFinished) {
    test::UpdateServer server;
    TempDir client;
    constexpr int kItems = 24;
    for (int i = 0; i < kItems; ++i)
        server.PutRaw("f" + std::to_string(i) + ".bz2",
                      "<html>not the file " + std::string(200 + i, 'x') + "</html>");
    DeliveryPipeline::Settings settings;
    settings.agent = "QuillmarkClient";
    settings.baseDir = client.BaseDir();
    settings.unpackers = 2;
    DeliveryPipeline pipeline(settings);
    std::vector<DeliveryItem*> items;
    for (int i = 0; i < kItems; ++i) {
        auto item = std::make_unique<DeliveryItem>();
        item->path = "f" + std::to_string(i);
        item->digest = Md5Hex("wanted");
        item->size = 5;
        item->url = server.Url() + item->path + ".bz2";
        item->local = client.BaseDir() + item->path;
        item->partial = client.BaseDir() + ".quillmark\\partial\\" + item->path + ".bz2";
        items.push_back(&pipeline.Add(std::move(item)));
    }
    for (DeliveryItem* item : items) {
        while (item->stage == DeliveryItem::Stage::Queued ||
               item->stage == DeliveryItem::Stage::Downloading)
            pipeline.WaitForChange(5);
        // Asked as soon as the download has ended, while the unpacking may
        // still be failing in a worker: the answer waits for it.
        const DeliveryOutcome outcome = pipeline.Outcome(*item);
        EXPECT_TRUE(item->Finished());
        EXPECT_EQ(outcome.failure, DeliveryItem::Failure::Unpack) << item->path;
        EXPECT_NE(outcome.reason.find("error -5"), std::string::npos) << outcome.reason;
    }
}

} // namespace
} // namespace qm
