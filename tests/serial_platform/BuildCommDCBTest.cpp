// BuildCommDCBA: both text forms, the device prefix, and refusal that leaves
// the DCB untouched.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/WinSerial.h"

namespace {

// The Win32 DCB packs DTR control into a two-bit field at bit 4; masking with DCB_fDtrControl and
// shifting down by 4 gives the DTR_CONTROL_* code. Rts does the same with the field at bit 12.
BYTE Dtr(const DCB& d) { return static_cast<BYTE>((platform::DcbFlags(d) & DCB_fDtrControl) >> 4); }
BYTE Rts(const DCB& d) { return static_cast<BYTE>((platform::DcbFlags(d) & DCB_fRtsControl) >> 12); }

// TWOSTOPBITS and XonChar 0x11 are set so the tests can tell fields a text overwrites from fields
// it leaves alone.
DCB Base() {
  DCB d{};
  d.BaudRate = 115200;
  d.ByteSize = 8;
  d.Parity = NOPARITY;
  d.StopBits = TWOSTOPBITS;
  d.XonChar = 0x11;
  return d;
}

// In the keyword form, fields it does not name keep their value, such as XonChar and, in the
// second text, BaudRate. Stop bits differ: without stop= they are reset to one bit, or to two at
// 110 baud.
TEST(BuildCommDCB, KeywordFormSetsOnlyWhatItNames) {
  DCB d = Base();
  ASSERT_TRUE(platform::BuildCommDCBA("baud=9600 parity=E data=7 stop=1.5", &d));
  EXPECT_EQ(d.BaudRate, 9600u);
  EXPECT_EQ(d.Parity, EVENPARITY);
  EXPECT_EQ(d.ByteSize, 7);
  EXPECT_EQ(d.StopBits, ONE5STOPBITS);
  EXPECT_EQ(d.XonChar, 0x11);
  EXPECT_TRUE(platform::DcbFlags(d) & DCB_fBinary);
  EXPECT_EQ(d.DCBlength, sizeof(DCB));

  // Keywords and values are matched without regard to case, and a leading "COM3:" device prefix is
  // skipped.
  ASSERT_TRUE(platform::BuildCommDCBA("COM3: PARITY=m dtr=hs rts=tg octs=on odsr=on idsr=on xon=on to=off", &d));
  EXPECT_EQ(d.Parity, MARKPARITY);
  EXPECT_EQ(d.BaudRate, 9600u);
  EXPECT_EQ(Dtr(d), DTR_CONTROL_HANDSHAKE);
  EXPECT_EQ(Rts(d), RTS_CONTROL_TOGGLE);
  EXPECT_TRUE(platform::DcbFlags(d) & DCB_fOutxCtsFlow);
  EXPECT_TRUE(platform::DcbFlags(d) & DCB_fOutxDsrFlow);
  EXPECT_TRUE(platform::DcbFlags(d) & DCB_fDsrSensitivity);
  EXPECT_TRUE(platform::DcbFlags(d) & DCB_fOutX);
  EXPECT_TRUE(platform::DcbFlags(d) & DCB_fInX);
  EXPECT_EQ(d.StopBits, ONESTOPBIT);  // no stop= : the default

  ASSERT_TRUE(platform::BuildCommDCBA("dtr=on rts=off octs=off xon=off parity=s", &d));
  EXPECT_EQ(Dtr(d), DTR_CONTROL_ENABLE);
  EXPECT_EQ(Rts(d), RTS_CONTROL_DISABLE);
  EXPECT_FALSE(platform::DcbFlags(d) & DCB_fOutxCtsFlow);
  EXPECT_FALSE(platform::DcbFlags(d) & DCB_fOutX);
  EXPECT_EQ(d.Parity, SPACEPARITY);
  ASSERT_TRUE(platform::BuildCommDCBA("baud=110", &d));
  EXPECT_EQ(d.StopBits, TWOSTOPBITS);
}

// Two-digit rates are abbreviations, for example "96" gives 9600. Longer numbers such as 250000
// are taken as they are. Every short form also enables DTR.
TEST(BuildCommDCB, ShortFormWithAbbreviationsAndFlowLetter) {
  struct {
    const char* text;
    DWORD baud;
  } rates[] = {{"11,n,8,1", 110},  {"15,n,8,1", 150},  {"30,n,8,1", 300},   {"60,n,8,1", 600},
               {"12,n,8,1", 1200}, {"24,n,8,1", 2400}, {"48,n,8,1", 4800},  {"96,n,8,1", 9600},
               {"19,n,8,1", 19200}, {"9600,n,8,1", 9600}, {"250000,n,8,1", 250000}};
  for (auto& r : rates) {
    DCB d = Base();
    ASSERT_TRUE(platform::BuildCommDCBA(r.text, &d)) << r.text;
    EXPECT_EQ(d.BaudRate, r.baud) << r.text;
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_EQ(Dtr(d), DTR_CONTROL_ENABLE);
  }
  DCB d = Base();
  // Spaces after the commas are accepted. The trailing "p" selects hardware handshake: DTR and RTS
  // both handshake, plus CTS output flow.
  ASSERT_TRUE(platform::BuildCommDCBA("COM1: 4800, o, 7, 2, p", &d));
  EXPECT_EQ(d.BaudRate, 4800u);
  EXPECT_EQ(d.Parity, ODDPARITY);
  EXPECT_EQ(d.ByteSize, 7);
  EXPECT_EQ(d.StopBits, TWOSTOPBITS);
  EXPECT_EQ(Dtr(d), DTR_CONTROL_HANDSHAKE);
  EXPECT_EQ(Rts(d), RTS_CONTROL_HANDSHAKE);
  EXPECT_TRUE(platform::DcbFlags(d) & DCB_fOutxCtsFlow);
  // "x" switches to XON/XOFF output and clears the CTS flow that the earlier "p" set.
  ASSERT_TRUE(platform::BuildCommDCBA("9600,e,8,1.5,x", &d));
  EXPECT_TRUE(platform::DcbFlags(d) & DCB_fOutX);
  EXPECT_FALSE(platform::DcbFlags(d) & DCB_fOutxCtsFlow);
  EXPECT_EQ(d.StopBits, ONE5STOPBITS);
}

TEST(BuildCommDCB, RefusedTextsLeaveTheDcbAsItWas) {
  const char* bad[] = {"",           "   ",         "COM1:",          "9600",          "baud=",
                       "baud=fast",  "parity=q",    "data=9",         "data=4",        "stop=3",
                       "dtr=maybe",  "rts=hs2",     "bogus=1",        "baud=9600x",    "9600,n,8",
                       "9600,n,8,1,z", "9600,n,9,1", "96OO,n,8,1",    "baud=0",        "baud=99999999999",
                       "COMx: baud=9600", "9600,n,8,1 extra"};
  for (const char* text : bad) {
    DCB d = Base();
    DCB before = d;
    EXPECT_FALSE(platform::BuildCommDCBA(text, &d)) << '"' << text << '"';
    // A refusal must not write even DCBlength, so the whole struct is compared byte for byte.
    EXPECT_EQ(std::memcmp(&d, &before, sizeof(DCB)), 0) << '"' << text << '"';
  }
  // A null text with a null DCB is refused rather than dereferenced.
  EXPECT_FALSE(platform::BuildCommDCBA(nullptr, nullptr));
}

}  // namespace
