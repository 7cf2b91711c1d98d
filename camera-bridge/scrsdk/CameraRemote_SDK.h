// The part of the camera SDK's interface that the bridge uses, and nothing
// else. The bridge is compiled against this header and the simulated core
// behind it; a build with the user's own SDK puts the SDK's headers first on
// the include path instead, and then their slot order and layouts hold.
#pragma once

#include <cstdint>

namespace SCRSDK {

using CrInt8u = std::uint8_t;
using CrInt16u = std::uint16_t;
using CrInt32 = std::int32_t;
using CrInt32u = std::uint32_t;
using CrInt64u = std::uint64_t;
using CrChar = char;
using CrError = CrInt32u;
using CrDeviceHandle = std::int64_t;
using CrContentHandle = CrInt32u;

// Codes the bridge passes as numbers of its own (data types, commands).
enum CrDataType : CrInt32u {};
enum CrCommandId : CrInt32u {};
enum CrCommandParam : CrInt32u {};
enum DeviceConnectionVersioin : CrInt32u {};

// One camera found by an enumeration.
class ICrCameraObjectInfo {
 public:
  virtual CrInt8u* GetId() const = 0;
  virtual CrInt32u GetIdSize() const = 0;
  virtual CrChar* GetModel() const = 0;
  virtual CrInt32u GetModelSize() const = 0;

 protected:
  ~ICrCameraObjectInfo() = default;
};

// The cameras found by one enumeration; given back with Release.
class ICrEnumCameraObjectInfo {
 public:
  virtual CrInt32u GetCount() const = 0;
  virtual const ICrCameraObjectInfo* GetCameraObjectInfo(CrInt32u index) const = 0;
  virtual void Release() = 0;

 protected:
  ~ICrEnumCameraObjectInfo() = default;
};

// A device property as read from or written to the camera.
class CrDeviceProperty {
 public:
  void SetCode(CrInt32u code) { code_ = code; }
  CrInt32u GetCode() const { return code_; }
  void SetCurrentValue(CrInt64u value) { value_ = value; }
  CrInt64u GetCurrentValue() const { return value_; }
  void SetValueType(CrDataType type) { type_ = type; }
  CrDataType GetValueType() const { return type_; }

 private:
  CrInt32u code_ = 0;
  CrInt64u value_ = 0;
  CrDataType type_{};
};

// What a live-view image needs: the size of the buffer to lend.
class CrImageInfo {
 public:
  CrInt32u GetBufferSize() const { return buffer_size_; }
  void SetBufferSize(CrInt32u size) { buffer_size_ = size; }

 private:
  CrInt32u buffer_size_ = 0;
};

// A buffer lent to the core for one live-view image, and where the image
// landed inside it.
class CrImageDataBlock {
 public:
  void SetSize(CrInt32u size) { size_ = size; }
  CrInt32u GetSize() const { return size_; }
  void SetData(CrInt8u* data) { data_ = data; }
  CrInt8u* GetData() const { return data_; }
  void SetImage(CrInt8u* image, CrInt32u image_size) {
    image_ = image;
    image_size_ = image_size;
  }
  CrInt32u GetImageSize() const { return image_size_; }
  CrInt8u* GetImageData() const { return image_; }

 private:
  CrInt32u size_ = 0;
  CrInt8u* data_ = nullptr;
  CrInt8u* image_ = nullptr;
  CrInt32u image_size_ = 0;
};

// The operations a connected camera calls back, from the core's own threads.
// Every body is empty; there is no virtual destructor.
class IDeviceCallback {
 public:
  virtual void OnConnected(DeviceConnectionVersioin) {}
  virtual void OnDisconnected(CrInt32u) {}
  virtual void OnPropertyChanged() {}
  virtual void OnPropertyChangedCodes(CrInt32u, CrInt32u*) {}
  virtual void OnLvPropertyChanged() {}
  virtual void OnLvPropertyChangedCodes(CrInt32u, CrInt32u*) {}
  virtual void OnCompleteDownload(CrChar*, CrInt32u) {}
  virtual void OnNotifyContentsTransfer(CrInt32u, CrContentHandle, CrChar*) {}
  virtual void OnWarning(CrInt32u) {}
  virtual void OnWarningExt(CrInt32u, CrInt32, CrInt32, CrInt32) {}
  virtual void OnError(CrInt32u) {}
  virtual void OnCompleteOperation(CrInt32u) {}
  virtual void OnNotifyFTPTransferResult(CrInt32u, CrInt32u, CrInt32u) {}
  virtual void OnNotifyRemoteTransferResult(CrInt32u, CrInt32u, CrChar*) {}
  virtual void OnNotifyRemoteTransferResult(CrInt32u, CrInt32u, CrInt8u*, CrInt64u) {}
  virtual void OnNotifyRemoteTransferContentsListChanged(CrInt32u, CrInt32u, CrInt32u) {}
  virtual void OnNotifyRemoteFirmwareUpdateResult(CrInt32u, const void*) {}
  virtual void OnReceivePlaybackTimeCode(CrInt32u) {}
  virtual void OnReceivePlaybackData(CrInt8u, CrInt32, CrInt8u*, CrInt64u, CrInt64u, CrInt32, CrInt32) {}
  virtual void OnNotifyMonitorUpdated(CrInt32u, CrInt32u) {}
  virtual void OnNotifyPostViewImage(CrInt32u, CrInt8u*, CrInt64u) {}

 protected:
  ~IDeviceCallback() = default;
};

bool Init(CrInt32u log_type);
CrInt32u GetSDKVersion();
CrError EnumCameraObjects(ICrEnumCameraObjectInfo** enumeration, CrInt8u timeout_seconds);

// The seven trailing arguments are connection options; the bridge passes 0
// for each.
CrError Connect(const ICrCameraObjectInfo* camera, IDeviceCallback* callback, CrDeviceHandle* device,
                CrInt32u control_mode, CrInt32u reconnecting, const CrChar* user_id, const CrChar* user_password,
                const CrChar* fingerprint, CrInt32u fingerprint_size, CrInt32u reserved);
CrError Disconnect(CrDeviceHandle device);
CrError ReleaseDevice(CrDeviceHandle device);

CrError SetDeviceProperty(CrDeviceHandle device, CrDeviceProperty* property);
CrError GetSelectDeviceProperties(CrDeviceHandle device, CrInt32u count, CrInt32u* codes, CrDeviceProperty** properties,
                                  CrInt32* property_count);
CrError ReleaseDeviceProperties(CrDeviceHandle device, CrDeviceProperty* properties);
CrError SetSaveInfo(CrDeviceHandle device, CrChar* path, CrChar* prefix, CrInt32 number);
CrError SendCommand(CrDeviceHandle device, CrInt32u command, CrCommandParam parameter);

CrError GetLiveViewImageInfo(CrDeviceHandle device, CrImageInfo* info);
CrError GetLiveViewImage(CrDeviceHandle device, CrImageDataBlock* block);

}  // namespace SCRSDK
