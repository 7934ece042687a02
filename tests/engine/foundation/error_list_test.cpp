#include "engine/foundation/error_list.h"

#include <gtest/gtest.h>

#include "platform/internet/wininet_errors.h"
#include "platform/rtl/exception.h"

TEST(ErrorList, KeepsTextsWithCodesInOrder) {
  TclErrorList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");

  list.AddError("The request has timed out", ERROR_INTERNET_TIMEOUT);
  list.AddError("Not Found", 404);
  list.AddError("Not Found", 404);
  list.AddError("Operation is in progress", -1);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Errors(0), "The request has timed out");
  EXPECT_EQ(list.ErrorCodes(0), static_cast<int>(ERROR_INTERNET_TIMEOUT));
  EXPECT_EQ(list.Errors(2), "Not Found");
  EXPECT_EQ(list.ErrorCodes(3), -1);
  EXPECT_EQ(list.Text(),
            "The request has timed out\r\nNot Found\r\nNot Found\r\nOperation is in progress\r\n");
  EXPECT_THROW(list.Errors(4), EListError);
  EXPECT_THROW(list.ErrorCodes(-1), EListError);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");
}
