// SPDX-License-Identifier: Apache-2.0
// One test web service per test binary, with a clean script and log for every
// test.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipquery/ipquery.h"
#include "tests/support/ipservice_process.h"

namespace ipquery_test {

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = pelkora::testing::IPService::Start();
    if (started) {
      service_ = std::move(started).value();
    } else {
      startError_ = started.error().message();
    }
  }

  static void TearDownTestSuite() { service_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(service_) << "the test service did not start: " << startError_;
    ASSERT_FALSE(service_->SetScript("{}"));
    ASSERT_FALSE(service_->Reset());
  }

  static pelkora::testing::IPService& service() { return *service_; }

  // A client set up for the test service.
  static ipquery::ClientOptions options() {
    ipquery::ClientOptions o;
    o.baseURL = service_->BaseURL();
    o.caFile = service_->CAFile();
    return o;
  }

  // The service's counters and request log.
  static nlohmann::json stats() {
    auto text = service_->Stats();
    EXPECT_TRUE(text.ok()) << text.error().message();
    if (!text) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(text.value(), nullptr, /*allow_exceptions=*/false);
    EXPECT_FALSE(parsed.is_discarded()) << text.value();
    return parsed;
  }

 private:
  static inline std::unique_ptr<pelkora::testing::IPService> service_;
  static inline std::string startError_;
};

}  // namespace ipquery_test
