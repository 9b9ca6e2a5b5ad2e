// Command-line front end to libkestnvme: main takes exactly one long option, then checks for one
// device word after it, or two for write-cache-set, and hands them to Run. Run maps the option to
// a single library call and prints one line, or a list for SMART data, describing the answer. The
// exit status is 0 on success and 255 when a library call reports failure or the word count is
// wrong. Help, an unknown option or no option at all print usage and exit 0. Options are matched
// with getopt_long_only, so a single dash works as well as two, e.g. -flush.
#define KEST_UNIT "kestnvme"
// kestnvme: runs one query or action of libkestnvme on one device and prints
// the answer.
#include <kestnvme.h>

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Numbering starts at 1, so values 1 to 14 never clash with the -1 and '?' that getopt_long_only
// returns for no option and an unknown one, both of which main tests for.
enum Option {
  OPT_IS_NVME_SSD = 1,
  OPT_SN_FR_GET,
  OPT_MODEL_GET,
  OPT_VENDOR_GET,
  OPT_M2_CARD_MODEL_GET,
  OPT_GET_LOCATION,
  OPT_SMART_INFO_GET,
  OPT_REMAINING_LIFE_GET,
  OPT_TEMPERATURE_GET,
  OPT_PORT_TYPE_GET,
  OPT_WRITE_CACHE_SET,
  OPT_WRITE_CACHE_GET,
  OPT_FLUSH,
  OPT_HELP,
};

// Every entry takes no argument, so the device path and the write-cache value are read by main as
// plain words after the option; 'h' and 'help' share OPT_HELP, and the all-zero entry ends the
// table.
const struct option kOptions[] = {
    {"is-nvme-ssd", no_argument, nullptr, OPT_IS_NVME_SSD},
    {"sn-fr-get", no_argument, nullptr, OPT_SN_FR_GET},
    {"model-get", no_argument, nullptr, OPT_MODEL_GET},
    {"vendor-get", no_argument, nullptr, OPT_VENDOR_GET},
    {"m2-card-model-get", no_argument, nullptr, OPT_M2_CARD_MODEL_GET},
    {"get-location", no_argument, nullptr, OPT_GET_LOCATION},
    {"smart-info-get", no_argument, nullptr, OPT_SMART_INFO_GET},
    {"remaining-life-get", no_argument, nullptr, OPT_REMAINING_LIFE_GET},
    {"temperature-get", no_argument, nullptr, OPT_TEMPERATURE_GET},
    {"port-type-get", no_argument, nullptr, OPT_PORT_TYPE_GET},
    {"write-cache-set", no_argument, nullptr, OPT_WRITE_CACHE_SET},
    {"write-cache-get", no_argument, nullptr, OPT_WRITE_CACHE_GET},
    {"flush", no_argument, nullptr, OPT_FLUSH},
    {"h", no_argument, nullptr, OPT_HELP},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

void Usage() {
  fputs("\n"
        "Usage: kestnvme\n"
        "--is-nvme-ssd <nvme path> \t check if a device is a nvme ssd\n"
        "--sn-fr-get <nvme path> \t get controllor SN and firmware reversion\n"
        "--model-get <nvme path> \t get nvme disk model\n"
        "--vendor-get <nvme path> \t get nvme disk vendor\n"
        "--m2-card-model-get <nvme path> \t get m.2 adapter card model\n"
        "--get-location nvme_path / nvme_name \t get the pcie slot and card slot\n"
        "--smart-info-get nvme_path / nvme_name \t get the smart information\n"
        "--remaining-life-get nvme_path / nvme_name \t get the remaining life\n"
        "--temperature-get nvme_path / nvme_name \t get the temperature\n"
        "--port-type-get nvme_path / nvme_name \t get nvme disk port type.\n"
        "--write-cache-set nvme_path <value> \t enable/disable nvme write cache.\n"
        "--write-cache-get nvme_path \t check if nvme write cache is enable.\n"
        "--flush nvme_path \t Send flush command to nvme.\n",
        stdout);
}

// Exit status for a failed library call or a wrong count of words after the option.
const int kFail = 255;

// dev is set on every call from main; value is set only for OPT_WRITE_CACHE_SET. An opt that
// matches no case prints usage and returns 0.
int Run(int opt, const char *dev, const char *value) {
  switch (opt) {
    case OPT_IS_NVME_SSD: {
      // Only 1 and 0 are answers; any other result prints a failure notice. The exit status is 0
      // in all three cases.
      int r = KESTNVMeIsNVMeSSD(dev);
      if (r == 1)
        puts("It is a NVMe SSD");
      else if (r == 0)
        puts("It is not a NVMe SSD");
      else
        fputs("Failed to check NVMe SSD", stdout);
      return 0;
    }
    case OPT_SN_FR_GET: {
      // Buffers start zeroed, so a field the call leaves untouched prints as an empty string.
      char firm[32] = {}, serial[32] = {};
      if (KESTNVMeFirmAndSerialRead(dev, firm, sizeof(firm), serial, sizeof(serial)) < 0) {
        puts("Fail to identify NVMe controllor");
        return kFail;
      }
      printf("Serial number: %s\n", serial);
      printf("Firmware Reversion: %s\n", firm);
      return 0;
    }
    case OPT_MODEL_GET: {
      char model[32] = {};
      if (KESTNVMeDiskModelGet(dev, model, sizeof(model)) < 0) {
        puts("Fail to get disk model");
        return kFail;
      }
      printf("Model name: %s\n", model);
      return 0;
    }
    case OPT_VENDOR_GET: {
      char vendor[32] = {};
      if (KESTNVMeDiskVendorGet(dev, vendor, sizeof(vendor)) < 0) {
        puts("Fail to get disk vender");
        return kFail;
      }
      printf("Vendor name: %s\n", vendor);
      return 0;
    }
    case OPT_M2_CARD_MODEL_GET:
      // Only the two known card models and 'none' succeed; any other return value prints 'Not
      // support' and exits 255.
      switch (KESTM2CardModelGet(dev)) {
        case KESTNVME_M2_CARD_A:
          puts("Cardex-A");
          return 0;
        case KESTNVME_M2_CARD_B:
          puts("Cardex-B");
          return 0;
        case KESTNVME_M2_CARD_NONE:
          puts("Not M.2 adapter card");
          return 0;
        default:
          puts("Not support");
          return kFail;
      }
    case OPT_GET_LOCATION: {
      int pci = 0, card = 0;
      if (KESTNVMeDevLocGet(dev, &pci, &card) != 0) {
        printf("Can't get the location of %s\n", dev);
        return kFail;
      }
      printf("Device: %s, PCI Slot: %d, Card Slot: %d\n", dev, pci, card);
      return 0;
    }
    case OPT_SMART_INFO_GET: {
      // list starts null and is passed to the free call on both paths, after a failed lookup as
      // well.
      NVME_SMART_INFO_LIST *list = nullptr;
      int r = KESTNVMeSmartInfoGet(dev, &list);
      if (r == 0)
        for (const NVME_SMART_INFO_LIST *n = list; n; n = n->pNext) printf("%s: %s\n", n->szName, n->szValue);
      else
        printf("Can't get smart infomartion of  %s\n", dev);
      KESTNVMeSmartInfoFree(list);
      return r == 0 ? 0 : kFail;
    }
    case OPT_REMAINING_LIFE_GET: {
      int life = 0;
      if (KESTNVMeRemainingLifeGet(dev, &life) != 0) {
        printf("Can't get smart infomartion of  %s\n", dev);
        return kFail;
      }
      printf("Remaining Life: %d %%\n", life);
      return 0;
    }
    case OPT_TEMPERATURE_GET: {
      // Only -1 marks failure; any other value, a negative one included, is printed as degrees.
      int t = KESTNVMeTemperatureGet(dev);
      if (t == -1) {
        printf("Can't get smart infomartion of  %s\n", dev);
        return kFail;
      }
      printf("Temperature: %d C\n", t);
      return 0;
    }
    case OPT_PORT_TYPE_GET:
      // Port type never fails the command: a result other than the two known types prints
      // 'Unknown.' and still exits 0.
      switch (KESTNVMeDevPortTypeCheck(dev)) {
        case KESTNVME_PORT_TYPE_INTERNAL:
          puts("Internal.");
          break;
        case KESTNVME_PORT_TYPE_SSD_CACHE:
          puts("SSD Cache.");
          break;
        default:
          puts("Unknown.");
          break;
      }
      return 0;
    case OPT_WRITE_CACHE_SET:
      // value is read as a base-10 integer, e.g. '1' gives 1; text with no leading digits gives 0.
      if (KESTNVMeWriteCacheSet(dev, (int)strtol(value, nullptr, 10)) < 0) {
        printf("Set nvme write cache failed: %s\n", dev);
        return kFail;
      }
      return 0;
    case OPT_WRITE_CACHE_GET: {
      int r = KESTNVMeWriteCacheGet(dev);
      if (r < 0) {
        printf("Get nvme write cache failed: %s\n", dev);
        return kFail;
      }
      // Any positive result counts as enabled.
      printf(r > 0 ? "%s WCE: enable\n" : "%s WCE: disable\n", dev);
      return 0;
    }
    case OPT_FLUSH:
      if (KESTNVMeSendFlush(dev) < 0) {
        printf("Failed to send flush: %s\n", dev);
        return kFail;
      }
      return 0;
  }
  Usage();
  return 0;
}

}  // namespace

// Handles one option only, then counts the words left after it: two for write-cache-set, one for
// every other option. A wrong count prints a prompt and exits 255.
int main(int argc, char **argv) {
  // Only the first option counts; what follows it is positional.
  int opt = getopt_long_only(argc, argv, "", kOptions, nullptr);
  // -1 means no option was given and '?' an unknown one; both print usage and exit 0, the same as
  // --help.
  if (opt == -1 || opt == '?' || opt == OPT_HELP) {
    Usage();
    return 0;
  }
  int left = argc - optind;
  if (opt == OPT_WRITE_CACHE_SET) {
    if (left != 2) {
      puts("Please input the device path and value.");
      return kFail;
    }
    return Run(opt, argv[optind], argv[optind + 1]);
  }
  if (left != 1) {
    puts("Please input the device path.");
    return kFail;
  }
  return Run(opt, argv[optind], nullptr);
}
